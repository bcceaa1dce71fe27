# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAMESPACE=NS -DFUNCTION=NAME -P embed_text.cmake
# Writes a source file whose function NS::NAME() returns the bytes of INPUT, unchanged, as a
# std::string_view: the program then carries a data file it must also work without.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 16 bytes keep the generated file readable in an editor.
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "${row}" "\\0\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
set(text "// Generated at build time from ${name}; edit that file instead.
#include <string_view>

namespace ${NAMESPACE} {

namespace {
constexpr char bytes[] = {
${bytes}0};
}  // namespace

std::string_view ${FUNCTION}() { return {bytes, sizeof bytes - 1}; }

}  // namespace ${NAMESPACE}
")
file(WRITE "${OUTPUT}" "${text}")
