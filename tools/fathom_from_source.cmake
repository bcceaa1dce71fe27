# The Syzygy prober built from Debian's source package of Fathom (KESTRUNE_FATHOM_SOURCE, the
# folder "apt-get source fathom" unpacks; tools/fathom_source.sh fetches it), for targets Debian
# builds no library for (Windows). It is built as Debian builds its Linux library: tbprobe.c alone,
# with the C standard and the TB_* switches that debian/rules passes (read from that file, so a new
# package version brings its own), -O2 and assertions on, and nothing of the engine's flags (no
# -march: the prober of every build variant is the same generic x86-64 code, as on Linux).
# Sets FATHOM_LIB (the library target) and FATHOM_INCLUDE (the folder of tbprobe.h).
get_filename_component(fathom_source "${KESTRUNE_FATHOM_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
set(fathom_rules "${fathom_source}/debian/rules")
set(fathom_c "${fathom_source}/src/tbprobe.c")
if(NOT EXISTS "${fathom_rules}" OR NOT EXISTS "${fathom_c}")
  message(FATAL_ERROR "KESTRUNE_FATHOM_SOURCE=${KESTRUNE_FATHOM_SOURCE}: not an unpacked source "
                      "package of Fathom (no debian/rules and src/tbprobe.c there)")
endif()

file(READ "${fathom_rules}" rules)
# The library's compiler flags: the CFLAGS= assignment with its continuation lines.
string(REGEX MATCH "\nCFLAGS=([^\n\\\\]|\\\\\n|\\\\[^\n])*" cflags "${rules}")
string(REGEX MATCH "-std=[a-z0-9+]+" fathom_std "${cflags}")
string(REGEX MATCHALL "-D *TB_[A-Z0-9_]+" fathom_switches "${cflags}")
list(TRANSFORM fathom_switches REPLACE "^-D *" "")
if(NOT fathom_std OR NOT fathom_switches)
  message(FATAL_ERROR "${fathom_rules}: no -std= or -D TB_... in its CFLAGS; read the file and "
                      "update tools/fathom_from_source.cmake")
endif()
message(STATUS "Fathom from ${fathom_source}: ${fathom_std} ${fathom_switches}")

enable_language(C)
add_library(fathom_prober STATIC "${fathom_c}")
# Only the flags below (Debian's -Wall among them): not the engine's warnings, -march or -O3 -DNDEBUG.
set_target_properties(fathom_prober PROPERTIES COMPILE_OPTIONS "" COMPILE_DEFINITIONS "")
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_C_FLAGS_${config} "")
endforeach()
target_compile_options(fathom_prober PRIVATE ${fathom_std} -O2 -Wall)
target_compile_definitions(fathom_prober PRIVATE ${fathom_switches})
target_include_directories(fathom_prober PRIVATE "${fathom_source}/src")
set(FATHOM_LIB fathom_prober)
set(FATHOM_INCLUDE "${fathom_source}/src")
