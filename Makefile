# Front door. `make run` and `make test` do all set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
# The test programs that test-tsan builds and runs, each whole or as "program:gtest filter" (the
# infrastructure's mapped-file tests trap SIGBUS, which ThreadSanitizer does not support).
TSAN_TESTS ?= tolvane_ui_tests tolvane_infrastructure_tests:RealCugan* tolvane_core_tests:Batch*
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
RELEASE_DIR ?= build-release
# Where `make install` puts the program: ~/.local for one user, /opt/tolvane (as root) for all.
PREFIX ?= $(HOME)/.local
# The version an installation records; the build's own by default.
VERSION ?= $(shell sed -n '1,5s/^project.tolvane VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps test-deps configure build run upscaler test test-asan test-tsan bench fuzz install uninstall format clean

# What the program needs to build and run.
deps:
	bash scripts/install-deps

# That and what the tests, benchmarks and fuzzers add (test servers, fixture tools, Xvfb).
test-deps: | deps
	bash scripts/install-deps --tests

# Order-only: the packages come before the first configure, but do not make it run again.
$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

# Everything: the program, the test binaries and their fixtures.
build: configure | test-deps
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tolvane pdfium_mupdf
	./$(BUILD_DIR)/packages/desktop/tolvane

# The page upscaler, opt-in (about 190 MB, fetched once into the asset cache): the
# realcugan-ncnn-vulkan program and its models from npm, and our library over it, installed into
# the per-user folder the program looks in; and the Vulkan packages it runs on.
upscaler: configure
	bash scripts/install-deps --upscaler
	cmake --build $(BUILD_DIR) -j $(JOBS) --target upscaler_install

test: build
	bash scripts/run-tests $(BUILD_DIR) $(JOBS)

test-asan: | test-deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	# The slow unwinder sees through libcrypto's frames, which the leak suppressions name. GCC
	# 12's __tls_get_addr interceptor can take a loaded library's thread-local block for an old
	# glibc's and crash the leak check at exit: it stays off.
	ASAN_OPTIONS=fast_unwind_on_malloc=0:malloc_context_size=12:intercept_tls_get_addr=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp bash scripts/run-tests $(ASAN_DIR) $(JOBS)

# The tests of code that threads share without the runtime's channels, under ThreadSanitizer.
test-tsan: | test-deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DTOLVANE_SANITIZE_THREAD=ON -DTOLVANE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(foreach test,$(TSAN_TESTS),$(firstword $(subst :, ,$(test))))
	set -ef; for test in $(TSAN_TESTS); do program=$${test%%:*}; filter='*'; \
	  case $$test in *:*) filter=$${test#*:};; esac; \
	  "$$(find $(TSAN_DIR)/packages -name $$program -type f -executable -print -quit)" \
	    --gtest_filter="$$filter"; done

bench: | test-deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DTOLVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bash scripts/run-benchmarks $(BENCH_DIR)

fuzz: | test-deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DTOLVANE_BUILD_FUZZ=ON -DTOLVANE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target tolvane_fuzzers

# A Release build installed in the self-update's layout under PREFIX, with a launcher, a desktop
# entry and the icons (scripts/install-linux says where each goes).
install: | deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SOURCE_TREE_LIBRARIES=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target tolvane tolvane-updater pdfium_mupdf
	python3 scripts/install-linux install --prefix "$(PREFIX)" --build $(RELEASE_DIR) --version $(VERSION)

uninstall:
	python3 scripts/install-linux uninstall --prefix "$(PREFIX)"

format:
	find packages bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR) $(FUZZ_DIR) $(RELEASE_DIR)
