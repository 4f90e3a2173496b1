# The two commands: `make run` starts the app, `make test` builds and runs
# every test suite (native, page, end-to-end) inside a private test desktop,
# then the native and end-to-end suites under AddressSanitizer, the
# concurrency suites under ThreadSanitizer, and each fuzz target for 10 s.
# `make package` builds the Debian package from a release build.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)

# What install-deps installs: building needs only the build group; running
# adds the outside programs; the tests need everything. Prerequisites see
# the value of the target that asked for them.
DEPS_GROUPS = build
run: DEPS_GROUPS = build run
test test-native test-page test-e2e test-load test-asan test-tsan fuzz bench: DEPS_GROUPS = build run test
# make fuzz runs each fuzz target this many seconds; make test, 10.
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-native test-page test-e2e test-load test-asan test-tsan fuzz bench package format clean

all: build

deps:
	@scripts/install-deps $(DEPS_GROUPS)

build: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET)
	@cmake --build --preset $(PRESET)

run: build
	$(BUILD_DIR)/src/quedra-desktop

test: build
	@scripts/run-tests $(PRESET)

test-native: build
	@scripts/run-tests $(PRESET) native

test-page: build
	@scripts/run-tests $(PRESET) page

test-e2e: build
	@scripts/run-tests $(PRESET) e2e

# The native and end-to-end suites again while stress-ng keeps every core
# busy, as on a user's machine during a build or a video call.
test-load: build
	@scripts/run-tests $(PRESET) load

# The sanitizer and fuzz stages build their own presets (asan, tsan, fuzz).
test-asan: deps
	@scripts/run-tests asan asan

test-tsan: deps
	@scripts/run-tests tsan tsan

fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-tests fuzz fuzz

bench: build
	@scripts/test-desktop bench/run $(BUILD_DIR)

package: deps
	@test -f build/release/build.ninja || cmake --preset release -DQUEDRA_BUILD_TESTS=OFF
	@cmake --build --preset release
	@cd build/release && cpack -G DEB
	@ls build/release/*.deb

format:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
