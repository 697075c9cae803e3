# Front door to the CMake build. `make` builds, `make test` runs every test,
# `make demo` runs one exchange against a local development server.
BUILD    ?= build
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
WINDOWS_BUILD ?= build-windows
WINDOWS32_BUILD ?= build-windows32

.PHONY: all deps configure test bench demo install clean windows test-windows windows32 test-windows32 zip-windows zip-windows32 bench-windows \
        install-windows install-windows32

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/ensure-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS); \
	fi

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: all
	$(BUILD)/bench/fernix_bench

demo: all
	$(BUILD)/tools/fernix demo

# fernix.dll and the test programs cross-built with MinGW-w64, for x64
# (windows) and for 32-bit x86 (windows32); the tests run under Wine
# against development servers from the Linux build.
windows:
	JOBS=$(JOBS) scripts/build-windows.sh $(WINDOWS_BUILD) x64

test-windows: windows all
	JOBS=$(JOBS) scripts/test-windows.sh $(WINDOWS_BUILD) $(BUILD) x64

windows32:
	JOBS=$(JOBS) scripts/build-windows.sh $(WINDOWS32_BUILD) x86

test-windows32: windows32 all
	JOBS=$(JOBS) scripts/test-windows.sh $(WINDOWS32_BUILD) $(BUILD) x86

# Both DLLs' speed under Wine, x64 beside x86 in one run.
bench-windows: windows windows32
	scripts/windows-speed.sh $(WINDOWS_BUILD) $(WINDOWS32_BUILD)

# The installed layout of a Windows build: into WINDOWS_PREFIX when given,
# else into dist/ of its build directory; or as one zip in the build directory.
install-windows: windows
	cmake --install $(WINDOWS_BUILD) --prefix $(or $(WINDOWS_PREFIX),$(WINDOWS_BUILD)/dist)

install-windows32: windows32
	cmake --install $(WINDOWS32_BUILD) --prefix $(or $(WINDOWS_PREFIX),$(WINDOWS32_BUILD)/dist)

zip-windows: windows
	scripts/package-windows.sh $(WINDOWS_BUILD) x64

zip-windows32: windows32
	scripts/package-windows.sh $(WINDOWS32_BUILD) x86

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
