# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAMESPACE=NS -DFUNCTION=NAME -P embed_binary.cmake
# Writes a source file whose function NS::NAME() returns the bytes of INPUT, unchanged, as a
# std::span<const uint8_t>: a binary file the program carries inside (a C++ source rather than
# an assembler directive, so that every compiler and the Windows cross build take it alike).
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 32 bytes keep the generated file readable in an editor.
string(REPEAT "0x..," 32 row)
string(REGEX REPLACE "${row}" "\\0\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
set(text "// Generated at build time from ${name}; edit that file instead.
#include <cstdint>
#include <span>

namespace ${NAMESPACE} {

namespace {
alignas(64) const uint8_t bytes[] = {
${bytes}0};
}  // namespace

std::span<const uint8_t> ${FUNCTION}() { return {bytes, sizeof bytes - 1}; }

}  // namespace ${NAMESPACE}
")
file(WRITE "${OUTPUT}" "${text}")
