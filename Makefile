# Thin front over CMake: every target does its own set-up on a fresh machine.
BUILD      ?= build
RELEASE_BUILD ?= build-release
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
# How long each fuzz target runs: briefly under `make test`, for minutes under `make fuzz`.
FUZZ_TEST_SECONDS ?= 10
FUZZ_SECONDS      ?= 180
JOBS       ?= $(shell nproc)
GENERATOR  := -G Ninja
CONFIGURE  := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON

export ASAN_OPTIONS  := halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS  := suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0
export TSAN_OPTIONS  := halt_on_error=1:second_deadlock_stack=1
# The tests' own runs record into a history of the build's, never the user's.
export ORVANE_HISTORY_FILE := $(CURDIR)/$(BUILD)/test-history.sqlite

.PHONY: all deps configure build run test test-normal test-release test-docs test-asan test-fuzz test-tsan \
        fuzz fuzz-build bench bench-plot docs package release-build format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(GENERATOR) $(CONFIGURE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only what the program needs, then starts it.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvanetestcase
	$(BUILD)/unit-tests/orvanetestcase

test: test-normal test-docs test-release test-asan test-fuzz test-tsan

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The other form and the other optimisation: a Release build (-O3) of shared libraries, of all
# that a top-level Release build makes (the benchmarks too), and its tests, which also check its
# install, its pkg-config files and its Debian packages.
release-build: deps
	cmake -S . -B $(RELEASE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON \
	  -DBUILD_SHARED_LIBS=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

test-release: release-build
	ctest --test-dir $(RELEASE_BUILD) --output-on-failure -j $(JOBS)

# The API reference in $(BUILD)/docs/html; any Doxygen warning fails it.
docs: configure
	cmake --build $(BUILD) --target docs

test-docs: docs

# The Debian packages liborvane-dev and orvane-runner of the Release build, in
# $(RELEASE_BUILD)/packages.
package: release-build
	cmake --build $(RELEASE_BUILD) --target package

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) $(CONFIGURE) -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The fuzz targets under libFuzzer with ASan and UBSan (clang), each run from its seed corpus.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) $(CONFIGURE) -DCMAKE_CXX_COMPILER=clang++ \
	  -DORVANE_SANITIZE=ON -DORVANE_FUZZ_ENGINE=ON -DORVANE_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) \
	  -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_BUILD_GUI=OFF -DORVANE_BUILD_RUNNER=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-fuzz: fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

# What the library lets several threads do at once, under ThreadSanitizer (clang): only the
# concurrency tests are built and run (the concurrent event manager's rules and its stress cases
# among them).
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) $(CONFIGURE) -DCMAKE_CXX_COMPILER=clang++ \
	  -DORVANE_SANITIZE_THREAD=ON -DORVANE_BUILD_BENCH=OFF -DORVANE_BUILD_GUI=OFF \
	  -DORVANE_BUILD_RUNNER=OFF -DORVANE_BUILD_FUZZ=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_concurrency test_concurrency_event \
	  test_orvane_concurrentevent test_concurrency_queue
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	  -R '^(Concurrency|ConcurrentEventStress|ConcurrentEventManager|Rules/ConcurrentEventCase|DispatchQueueStress)\.' \
	  --no-tests=error

# Each target for FUZZ_SECONDS, all at once; what they find is kept in $(FUZZ_BUILD)/fuzz/work/.
fuzz: fuzz-build
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	scripts/run-bench $(BUILD)

# Runs bench_concurrent's scaling rows and draws their throughput against threads into
# docs/concurrent-throughput.png (the image the README shows); JSON=file draws a saved run.
bench-plot: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_concurrent
	scripts/bench-plot --build $(BUILD) $(if $(JSON),--json $(JSON))

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
