# Front door to the CMake build. `make` builds, `make test` runs every test,
# `make demo` runs one exchange against a local development server,
# `make test-bindings` builds and tests the Java, C# and COBOL bindings.
# Every stage of CI (.ci/run) is a target here; docs/contributing.md says
# which to run for a change where.
BUILD    ?= build
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
TEST_TIMEOUT ?= 600
CTEST_ARGS ?=
WINDOWS_BUILD ?= build-windows
WINDOWS32_BUILD ?= build-windows32
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
DEMO_BUILD ?= build-demo
FUZZ_SECONDS ?= 60
SOAK_EXCHANGES ?= 10000

.PHONY: all lib deps configure test test-ct bindings test-bindings bench demo install uninstall package clean windows test-windows \
        windows32 test-windows32 bench-windows install-windows install-windows32 zip-windows zip-windows32 \
        test-asan test-clang test-tsan fuzz soak check-package check-examples check-python check-demo

# What the goals being made need besides the library and the tool: the
# test suite, the benchmarks and the bindings are built (and their packages
# installed) only for the goals that use them. A build directory that
# already has them keeps them.
GOALS := $(or $(MAKECMDGOALS),all)
BINDING_GOALS := bindings test-bindings zip-windows zip-windows32
LIBRARY_ONLY_GOALS := lib demo install uninstall package clean check-package check-examples check-python check-demo \
                      $(BINDING_GOALS)
NEED_TESTS := $(if $(filter-out $(LIBRARY_ONLY_GOALS),$(GOALS)),ON,OFF)
NEED_BENCH := $(if $(filter all bench,$(GOALS)),ON,OFF)
NEED_BINDINGS := $(if $(filter $(BINDING_GOALS),$(GOALS)),ON,OFF)
# The bindings' parts of scripts/ensure-deps.sh, those it has.
BINDING_PARTS := $(if $(filter ON,$(NEED_BINDINGS)),\
                   $(filter $(shell scripts/ensure-deps.sh --parts),java dotnet cobol))
DEPS_PARTS := $(if $(filter ON,$(NEED_TESTS)),test) $(if $(filter ON,$(NEED_BENCH)),bench) \
              $(if $(filter test-ct,$(GOALS)),ct) \
              $(if $(filter package,$(GOALS)),package) $(BINDING_PARTS)

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# The library and the fernix tool alone (no GoogleTest, no Google Benchmark).
lib: all

deps:
	@scripts/ensure-deps.sh lib $(DEPS_PARTS)

# A build directory is configured once; CMAKE_ARGS that differ from those
# it was last configured with (kept in .fernix-cmake-args) configure it
# again with them, as does a goal that needs the tests, benchmarks or
# bindings it was made without.
ARGS_STAMP := $(BUILD)/.fernix-cmake-args
configure: deps
	@args='$(CMAKE_ARGS)'; \
	if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DFERNIX_BUILD_TESTS=$(NEED_TESTS) -DFERNIX_BUILD_BENCH=$(NEED_BENCH) \
	    -DFERNIX_BUILD_BINDINGS=$(NEED_BINDINGS) $(CMAKE_ARGS) && \
	  printf '%s' "$$args" >$(ARGS_STAMP); \
	else \
	  turn_on=""; \
	  for part in TESTS:$(NEED_TESTS) BENCH:$(NEED_BENCH) BINDINGS:$(NEED_BINDINGS); do \
	    name=$${part%%:*}; \
	    if [ "$${part#*:}" = ON ] && ! grep -q "^FERNIX_BUILD_$$name:BOOL=ON" $(BUILD)/CMakeCache.txt; then \
	      turn_on="$$turn_on -DFERNIX_BUILD_$$name=ON"; \
	    fi; \
	  done; \
	  changed=""; \
	  if [ "$$(cat $(ARGS_STAMP) 2>/dev/null)" != "$$args" ]; then \
	    changed=yes; echo "CMAKE_ARGS changed: configuring $(BUILD) again"; \
	  fi; \
	  if [ -n "$$turn_on$$changed" ]; then \
	    cmake -S . -B $(BUILD) $$turn_on $(CMAKE_ARGS) >/dev/null && printf '%s' "$$args" >$(ARGS_STAMP); \
	  fi; \
	fi

# No test may hold the run for ever: one that outlives TEST_TIMEOUT seconds
# fails. CTEST_ARGS adds ctest options. TEST_EXCLUDE names the labels left
# out, as one pattern (ctest honours a single -LE): the constant-time test
# (label ct) runs under valgrind, by `make test-ct`.
TEST_EXCLUDE ?= ct
test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) -LE '^($(TEST_EXCLUDE))$$' $(CTEST_ARGS)

# Constant time under valgrind's memcheck: the cipher with its keys and
# data marked undefined, where any secret branch or address is reported.
# A build directory configured before valgrind was installed looks again.
test-ct: all
	@grep -q seed_ct_test $(BUILD)/build.ninja || cmake $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target seed_ct_test
	ctest --test-dir $(BUILD) -L ct --no-tests=error --output-on-failure --timeout $(TEST_TIMEOUT)

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build directory of its own. The tests labelled forks_beside_server
# (tests/test_labels.cmake) run after the rest, and up to twice more when
# they fail, since GCC 12's ASan allocator is not safe across fork: a child
# can wait for ever on its lock (seen on a 2-core machine), so they get
# FORK_TEST_TIMEOUT seconds a run (they take well under one). A failure in
# all three runs fails, and no other test gets a second run.
ASAN_CMAKE_ARGS := -DCMAKE_BUILD_TYPE=Debug -DFERNIX_SANITIZE=address,undefined -DFERNIX_BUILD_BENCH=OFF
FORK_TEST_TIMEOUT ?= 60
test-asan:
	$(MAKE) --no-print-directory test BUILD=$(ASAN_BUILD) CMAKE_ARGS="$(ASAN_CMAKE_ARGS)" TEST_TIMEOUT=300 \
	  TEST_EXCLUDE='ct|forks_beside_server'
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout $(FORK_TEST_TIMEOUT) --no-tests=error \
	  -L '^forks_beside_server$$' --repeat until-pass:3

# The library, the tool, the suite and the benchmarks built with clang in a
# build directory of their own, and the suite run: the code must build
# warning-free and pass with both compilers.
CLANG_BUILD ?= build-clang
CLANG_CMAKE_ARGS := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
test-clang:
	@scripts/ensure-deps.sh clang
	$(MAKE) --no-print-directory all test BUILD=$(CLANG_BUILD) CMAKE_ARGS="$(CLANG_CMAKE_ARGS)"

# The threaded tests (ctest label "threaded") under ThreadSanitizer.
TSAN_CMAKE_ARGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERNIX_SANITIZE=thread -DFERNIX_BUILD_BENCH=OFF
test-tsan:
	$(MAKE) --no-print-directory all BUILD=$(TSAN_BUILD) CMAKE_ARGS="$(TSAN_CMAKE_ARGS)"
	TSAN_OPTIONS="suppressions=$(CURDIR)/.ci/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS) -L threaded

# Every libFuzzer target for FUZZ_SECONDS each, built with clang in
# FUZZ_BUILD.
fuzz:
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# SOAK_EXCHANGES exchanges against `fernix serve`, with the descriptors and
# memory in use before and after.
soak: all
	scripts/soak.sh $(BUILD) $(SOAK_EXCHANGES)

# The package's fields and files, used by examples/c-host as installed.
check-package: package
	scripts/check-package.sh $(BUILD)

# examples/c-host against this build installed to a scratch prefix, through
# find_package and pkg-config, shared and static.
check-examples: all
	scripts/check-examples.sh $(BUILD)

# The Python package installed and tested by docs/python.md's own commands.
check-python: all
	scripts/ensure-deps.sh python
	scripts/check-python-readme.sh

# `make demo` in a build directory of its own builds the library and the
# tool and nothing else.
check-demo:
	$(MAKE) --no-print-directory demo BUILD=$(DEMO_BUILD)
	@if grep -q '^FERNIX_BUILD_TESTS:BOOL=ON' $(DEMO_BUILD)/CMakeCache.txt || [ -e $(DEMO_BUILD)/tests ]; then \
	  echo "make demo built the test suite" >&2; exit 1; \
	fi

# The Java, C# and COBOL bindings (what bindings/ and examples/cobol hold),
# built against the library of this build; their tests run against the
# development server.
bindings: all

test-bindings: bindings
	ctest --test-dir $(BUILD) -L bindings --no-tests=error --output-on-failure -j $(JOBS)

bench: all
	@scripts/run-bench.sh $(BUILD)/bench/fernix_bench

# Only the library and the tool: the demo needs nothing else.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target fernix_cli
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
# else into dist/ of its build directory; or as one zip in the build
# directory, which also carries the .NET assembly and the jar that the
# Linux side's `make bindings` builds.
install-windows: windows
	cmake --install $(WINDOWS_BUILD) --prefix $(or $(WINDOWS_PREFIX),$(WINDOWS_BUILD)/dist)

install-windows32: windows32
	cmake --install $(WINDOWS32_BUILD) --prefix $(or $(WINDOWS_PREFIX),$(WINDOWS32_BUILD)/dist)

zip-windows: windows bindings
	scripts/package-windows.sh $(WINDOWS_BUILD) x64 $(BUILD)

zip-windows32: windows32 bindings
	scripts/package-windows.sh $(WINDOWS32_BUILD) x86 $(BUILD)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last `make install` from this build directory wrote.
uninstall:
	@cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/FernixUninstall.cmake

# One Debian package, fernix_VERSION_ARCH.deb in $(BUILD), for /usr: from a
# build configured as a packager's is (prefix /usr, so the library goes to
# the multiarch directory; no tests, no benchmarks), in $(BUILD)/package.
package: deps
	cmake -S . -B $(BUILD)/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DFERNIX_BUILD_TESTS=OFF -DFERNIX_BUILD_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD)/package -j $(JOBS)
	cd $(BUILD)/package && cpack -G DEB -B $(abspath $(BUILD))
	@ls $(BUILD)/fernix_*.deb

clean:
	rm -rf $(BUILD)
