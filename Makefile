# The two commands that do everything on a fresh Debian machine:
#   make run   - install what is missing, build, start Vidorra (on the test signal device where no
#                capture card exists; under a virtual X server where no display runs)
#   make test  - install what is missing, build, run every test (services started for the run)
# Further: make build, make bench, make test-sanitize (ASan+UBSan build and tests), make format,
#   make install [PREFIX=/usr/local] [DESTDIR=...], make package (the Debian package in build/),
#   make package-check (builds, lints, installs, runs and removes the package; needs root).

BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all setup build build-clang run test test-sanitize bench format clean install package package-check

all: build

setup:
	@bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-vidorra $(BUILD)/bin/vidorra

# A test that fails is run once more before the run counts it failed (--repeat until-pass:2): a
# few timing-sensitive sound and capture cases still lose to a busy machine now and then; each
# such retry is printed, so it is seen and mended rather than hidden.
test: build
	bash scripts/with-services ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600 \
	  --repeat until-pass:2

# The end-to-end runs (label e2e) drive the real program through the X server with key presses
# and clicks whose timing a sanitizer build slows past their patience; they run in `make test`.
test-sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVIDORRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
	  bash scripts/with-services ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --timeout 900 \
	  --repeat until-pass:2 -LE e2e

# The whole tree built by clang with the project's warnings as errors; then the fuzz targets as
# libFuzzer programs (a build of their own, since fuzzing instruments the libraries they test),
# each run on a few thousand inputs so that it cannot rot.
build-clang: setup
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD)/fuzz -G Ninja -DVIDORRA_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD)/fuzz -j $(JOBS) --target fuzz-kernelfiles fuzz-avireader
	$(CLANG_BUILD)/fuzz/bin/fuzz-kernelfiles -runs=3000 -seed=1
	$(CLANG_BUILD)/fuzz/bin/fuzz-avireader -runs=3000 -seed=1

bench: build
	bash scripts/with-services bash bench/run-all $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

package-check: package
	bash scripts/package-check $(BUILD)

format:
	find app capture device playback ui setup platform drivers tests bench tools \
	  \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD)
