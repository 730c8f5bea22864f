# Top-level driver. `make demo` and `make test` install what is missing
# (tools/setup.sh), configure both builds and run.
#   build/win32   the Windows DLLs and test hosts (MinGW-w64, i686)
#   build/win64   the 64-bit bridge DLLs and 64-bit test hosts (MinGW-w64, x86-64)
#   build/native  the same sources on Linux, the simulators, the tests
#   build/asan    native again under ASan + UBSan, with the fuzz targets (clang)

SHELL   := /bin/bash
JOBS    ?= $(shell nproc)
WIN     := build/win32
WIN64   := build/win64
NATIVE  := build/native
ASAN    := build/asan
CTEST   := ctest --output-on-failure --timeout 600 -j$(JOBS)

.PHONY: all deps win32 win64 native asan build test test-native test-asan demo dist repro bench fuzz soak mutate clean

all: build

deps:
	@tools/setup.sh

win32: deps
	cmake -S . -B $(WIN) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
	cmake --build $(WIN) -j$(JOBS)

win64: deps
	cmake -S . -B $(WIN64) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
	cmake --build $(WIN64) -j$(JOBS)

native: win32 win64
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_WIN32_DIR="$(abspath $(WIN))" -DKY_WIN64_DIR="$(abspath $(WIN64))"
	cmake --build $(NATIVE) -j$(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKY_SANITIZE=ON -DKY_FUZZ=ON
	cmake --build $(ASAN) -j$(JOBS)

build: native

# The fuzz smoke runs on its own, after the rest: four fuzzers at full load
# would crowd the tests that wait on serial time-outs on a small machine.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
# The gates (lint) run once, in the native tree, which reads all three
# trees' compile commands.
test-asan: asan
	cd $(ASAN) && $(SANITIZER_ENV) $(CTEST) -LE 'wine|bench|fuzz|lint'
	cd $(ASAN) && $(SANITIZER_ENV) $(CTEST) -L fuzz

test-native: native
	cd $(NATIVE) && $(CTEST) -LE bench

# The sanitizer run first, then the two-clone kit comparison (about a
# minute), so the closing lines are the summary of the full native and Wine
# run.
test: test-asan repro test-native

demo: native
	tools/demo.sh "$(abspath $(NATIVE))" "$(abspath $(WIN))"

# The kit in dist/win32, its symbols in dist/win32-symbols and the zip in
# dist/; signed when KY_SIGN_PFX or KY_SIGN_PKCS11_MODULE names a
# certificate (docs/RELEASE.md).
dist: native
	tools/make-dist.sh "$(abspath $(WIN))" dist/win32

# Two clean clones of the last commit at different paths, each building the
# kit (the second, whose path has a blank, with make dist); every file's
# SHA-256 must match.
repro: deps
	tools/repro.sh $(JOBS)

screenshots: native
	tools/screenshots.sh "$(abspath $(NATIVE))" "$(abspath $(WIN))"

bench: native
	tools/bench.sh "$(abspath $(NATIVE))" "$(abspath $(WIN))" "$(abspath $(WIN64))"

# The long soak, not part of make test: 10,000 load/unload cycles of each
# library, 5,000 uploads and 10,000 probes in one process, natively and
# under Wine, in a prefix of its own; then the 64-bit set, 1,000 uploads and
# 1,000 probes (a process each), in a 64-bit prefix of its own. The figures
# land in $(NATIVE)/soak.md and $(NATIVE)/soak64.md.
SOAK_PREFIX := $(abspath $(NATIVE))/wineprefix-soak
soak: native
	export WINEPREFIX="$(SOAK_PREFIX)"; soak_status=0; tests/wine/wine-env.sh setup && \
	  KY_COM_PORTS=13 SOAK_RUN_LIMIT=3600 tests/soak/soak.sh $(NATIVE)/bin $(WIN)/bin 10000 5000 10000 "$(abspath $(NATIVE))/soak.md" || soak_status=$$?; \
	  tests/wine/wine-env.sh stop; \
	  export WINEPREFIX="$(SOAK_PREFIX)-wow64" WINEARCH=win64; tests/wine/wine-env.sh setup && \
	  KY_COM_PORTS=13 SOAK_RUN_LIMIT=3600 tests/soak/soak.sh --wow64 $(WIN64)/bin $(NATIVE)/bin $(WIN)/bin 0 1000 1000 "$(abspath $(NATIVE))/soak64.md" || soak_status=$$?; \
	  tests/wine/wine-env.sh stop; exit $$soak_status

fuzz: asan
	tools/fuzz.sh "$(abspath $(ASAN))" $${FUZZ_SECONDS:-300}

# The mutation run (tools/mutate), not part of `make test`: MUTATE_JOBS
# mutants at a time in clean clones of HEAD, MUTATE_CORES cores for all of
# them; MUTANTS=a,b runs only those.
MUTATE_JOBS  ?= 3
MUTATE_CORES ?= 6
mutate: deps
	/usr/bin/python3 tools/mutate/mutate.py run --jobs $(MUTATE_JOBS) --cores $(MUTATE_CORES) $(if $(MUTANTS),--only $(MUTANTS))

clean:
	rm -rf build dist
