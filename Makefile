# Front door. `make run` and `make test` do all set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-asan bench fuzz format clean

deps:
	bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/packages/desktop/tolvane

test: build
	bash scripts/run-tests $(BUILD_DIR) $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp bash scripts/run-tests $(ASAN_DIR) $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DTOLVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bash scripts/run-benchmarks $(BENCH_DIR)

fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DTOLVANE_BUILD_FUZZ=ON -DTOLVANE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target tolvane_fuzzers

format:
	find packages bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(BENCH_DIR) $(FUZZ_DIR)
