# The build that testing frameworks driving make expect (OpenBench's workers run
# "make -j EXE=<path> [CXX=<compiler>]" here): the Release engine, built by CMake, copied to
# $(EXE), or $(EXE).exe on Windows. EXE may be relative (to this directory) or absolute.
#   make [EXE=path] [CXX=compiler] [JOBS=n]      make clean
# and the release set (Linux and Windows, x86-64-v2 and -v3, benched; see tools/release.sh):
#   make release [JOBS=n] [SYSTEMS=linux|windows] leaves release/kestrune-<version>-<os>-x86-64-v<n>[.exe]
EXE ?= kestrune
BUILD_DIR ?= build-make
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
SYSTEMS ?= linux windows

ifeq ($(OS),Windows_NT)
  TARGET := $(patsubst %.exe,%,$(EXE)).exe
  BUILT := $(BUILD_DIR)/kestrune.exe
else
  TARGET := $(EXE)
  BUILT := $(BUILD_DIR)/kestrune
endif

CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_TOOLS=OFF
# make's own default CXX is not a choice: CMake then finds the compiler itself.
ifneq ($(origin CXX),default)
  CMAKE_FLAGS += -DCMAKE_CXX_COMPILER=$(CXX)
endif
# A machine without Debian's Fathom library builds the engine without tablebase probing.
ifeq ($(wildcard /usr/include/tbprobe.h),)
  CMAKE_FLAGS += -DKESTRUNE_SYZYGY=OFF
endif
ifneq ($(shell command -v ninja 2>/dev/null),)
  CMAKE_FLAGS += -G Ninja
endif

.PHONY: all clean release
all:
	cmake -S . -B "$(BUILD_DIR)" $(CMAKE_FLAGS)
	cmake --build "$(BUILD_DIR)" --target kestrune --parallel $(JOBS)
	mkdir -p "$(dir $(TARGET))"
	cp "$(BUILT)" "$(TARGET)"

clean:
	rm -rf "$(BUILD_DIR)"

release:
	tools/release.sh $(JOBS) "$(SYSTEMS)"
