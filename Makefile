# The two commands: `make run` starts the app, `make test` builds and runs
# every test suite (native, page, end-to-end) inside a private test desktop.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: all deps build run test test-native test-page test-e2e bench format clean

all: build

deps:
	@scripts/install-deps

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

bench: build
	@scripts/test-desktop bench/run $(BUILD_DIR)

format:
	@find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
