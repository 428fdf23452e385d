# The two commands a fresh Debian machine needs: `make demo` and `make test`.
# Both install what is missing, configure and build.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
DEMO_DIR   ?= demo-disc
DEMO_TONES  = $(DEMO_DIR)-tones/tone-44k-16bit.wav $(DEMO_DIR)-tones/tone-96k-24bit.flac

.PHONY: all deps build demo test test-plain test-asan fuzz-build fuzz fuzz-smoke bench clean

all: build

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(DEMO_DIR) $(DEMO_DIR).iso && mkdir -p $(DEMO_DIR)-tones
	$(BUILD)/quorvel-tonegen $(DEMO_DIR)-tones
	$(BUILD)/quorvel --video-zone -o $(DEMO_DIR) -g $(DEMO_TONES)
	$(BUILD)/quorvel-image $(DEMO_DIR) $(DEMO_DIR).iso --label QUORVEL_DEMO
	$(BUILD)/quorvel-verify $(DEMO_DIR).iso --against $(DEMO_TONES)
	@echo
	@echo "The demo disc's file set is in $(CURDIR)/$(DEMO_DIR) (AUDIO_TS, and VIDEO_TS with the"
	@echo "same tones as DVD-Video), its disc image with both zones is $(CURDIR)/$(DEMO_DIR).iso."

# Every build the project keeps passing (plain, GCC Release, ASan+UBSan, TSan) with
# warnings as errors, its whole suite in each, then a short fuzz run of every
# target; quiet unless a stage fails, ending with the test summary.
test: deps
	@tools/run-tests $(JOBS) 30

test-plain: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUORVEL_FUZZ=ON -DQUORVEL_SANITIZE=ON -DQUORVEL_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzz target runs for FUZZ_SECONDS, all at once, one process each
# (make fuzz FUZZ_SECONDS=1800).
fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The short run of every target that keeps the harnesses working.
fuzz-smoke:
	@if [ -f fuzz/CMakeLists.txt ]; then $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=30; fi

bench: build
	@tools/install-deps --bench
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-release build-tsan $(DEMO_DIR) $(DEMO_DIR)-tones $(DEMO_DIR).iso
