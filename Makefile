# Developer entry points. Each target installs what is missing first. The build folders and
# their settings are the configure presets of CMakePresets.json (cmake --list-presets).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu)
CMAKE_FLAGS ?=

.PHONY: deps build run test test-asan format format-check bench clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset release -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Serves the demo front end: ./static is demo/static, uploads land in demo/docs.
run: build demo-client
	cd demo && PORT=$${PORT:-8082} ../$(BUILD)/quillbox

# The demo sends files over the 4 MiB body limit with tus-js-client's browser build, installed
# from npm into demo/node_modules and copied to demo/static/vendor (neither is in git).
.PHONY: demo-client
demo-client:
	@[ -f demo/static/vendor/tus.min.js ] || \
	  { (cd demo && npm ci --no-audit --no-fund) && mkdir -p demo/static/vendor && \
	    cp demo/node_modules/tus-js-client/dist/tus.min.js demo/static/vendor/; } || \
	  echo "demo: tus-js-client not installed; the demo sends only batches under 4 MiB"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake --preset asan -B $(ASAN_BUILD) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

bench: build
	./bench/run-all

# The Windows program, cross-built with MinGW-w64 into build-windows/quillbox.exe, and its tests
# under wine: the Windows unit tests, then the black-box suite of the native build against it.
.PHONY: windows test-windows
windows:
	JOBS=$(JOBS) ./scripts/build-windows build-windows

test-windows: windows build
	JOBS=$(JOBS) ./scripts/test-windows build-windows $(BUILD)

# The macOS program, cross-built with Zig's clang into build-macos/quillbox (Mach-O x86-64,
# macOS 11 and later), and the check of what it is and what it may load.
.PHONY: macos test-macos
macos:
	JOBS=$(JOBS) ./scripts/build-macos build-macos

test-macos: macos
	./scripts/test-macos build-macos

# Every test program built for macOS too (not run: this machine cannot), so that the test tree
# keeps building there; each must pass the same check as the program. Not in CI: 9 minutes
# on three cores from a clean folder.
.PHONY: macos-tests
macos-tests:
	TESTS=ON JOBS=$(JOBS) ./scripts/build-macos build-macos-tests
	./scripts/test-macos build-macos-tests

# The Linux program built with only the portable POSIX paths (the code the macOS program
# runs) into build-portable, and the native build's black-box suite against it.
.PHONY: test-portable
test-portable: build
	JOBS=$(JOBS) ./scripts/test-portable build-portable $(BUILD)

# The portable program cross-built for Linux on aarch64 with the macOS build's Zig clang, into
# build-arm64-linux/quillbox (static, musl), and the native build's black-box suite against it
# under qemu-user: the arm64 code of the sources the Mac's arm64 slice compiles, run here.
.PHONY: arm64-linux test-arm64
arm64-linux:
	JOBS=$(JOBS) ./scripts/build-arm64-linux build-arm64-linux build-macos

test-arm64: arm64-linux build
	JOBS=$(JOBS) ./scripts/test-arm64 build-arm64-linux $(BUILD)

# The release archives in dist/: the macOS and the Windows program, each with a README and the
# demo front end as an example static/.
.PHONY: dist test-dist
dist: macos windows
	./scripts/make-dist dist build-macos build-windows

test-dist: dist
	./scripts/test-dist dist

# The fuzz targets of fuzz/ (clang's libFuzzer), each run for FUZZ_SECONDS (default 20) in
# build-fuzz; fails on any finding.
.PHONY: fuzz
fuzz:
	./fuzz/run-all

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-portable build-arm64-linux build-macos build-macos-tests build-windows dist

# clang-tidy with the checks of .clang-tidy over the sources (uses the build's compile commands).
.PHONY: tidy
tidy: build
	./scripts/tidy $(BUILD)
