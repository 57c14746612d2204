# Thin wrappers over scripts/ and the CMake presets.
.PHONY: all build deps deps-windows deps-arm64 windows arm64 test test-asan test-tsan test-windows test-arm64 demo bench fuzz lint lint-fix install release clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev

# make test: the Linux suite, then the arm64 program's portable tests under
# qemu, then the Windows build's suites under Wine (its libraries build in the
# background meanwhile: scripts/test-all).
test: deps deps-arm64 deps-windows
	scripts/test-all

# make windows: the Windows x86-64 build, cross-compiled with mingw-w64 into
# build/windows (the libraries Debian has no mingw build of come from
# scripts/windows-sysroot, built once); make test-windows runs its tests
# under Wine, with the end-to-end tests of the .exe (a Linux program of the
# dev build, against the dev registry). See docs/windows.md.
deps-windows:
	scripts/install-deps --windows

windows: deps-windows
	scripts/windows-sysroot >/dev/null
	cmake --preset windows >/dev/null
	cmake --build --preset windows

test-windows: windows
	cmake --preset dev >/dev/null
	cmake --build --preset dev --target e2e_wine dev-registry velmor-registry
	ctest --preset windows

# make arm64: the Linux arm64 program as released, cross-compiled into
# build/linux-arm64 (the linux-arm64 preset); make test-arm64 runs the portable
# tests over it under qemu, against this machine's dev build. See docs/design.md.
deps-arm64:
	scripts/install-deps --arm64

arm64: deps-arm64
	cmake --preset linux-arm64 >/dev/null
	cmake --build --preset linux-arm64

test-arm64: arm64
	cmake --preset dev >/dev/null
	cmake --build --preset dev --target e2e_tests
	ctest --preset linux-arm64

test-asan: deps
	scripts/test asan

test-tsan: deps
	scripts/test tsan

demo: deps
	scripts/demo

bench: deps
	scripts/bench

# make fuzz [FUZZ_SECONDS=120] [FUZZ_TARGET=semver,url]
fuzz: deps
	FUZZ_SECONDS="$(FUZZ_SECONDS)" FUZZ_TARGET="$(FUZZ_TARGET)" scripts/fuzz

# make lint: the format check and clang-tidy over src/; make lint-fix reformats.
lint: deps
	scripts/lint

lint-fix: deps
	scripts/lint fix

install: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	cmake --install build/release

# make release VERSION=x.y.z: the release build at that version, packaged
# into dist/ (tarballs, .deb, the Windows zip, checksums.txt); see README.md,
# "Releasing".
release: deps deps-arm64 deps-windows
	scripts/release "$(VERSION)"

clean:
	rm -rf build dist
