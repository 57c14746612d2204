# Thin wrappers over scripts/ and the CMake presets.
.PHONY: all build deps deps-windows windows test test-asan test-tsan test-windows demo bench fuzz lint lint-fix install release clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev

test: deps
	scripts/test dev

# make windows: the Windows x86-64 build, cross-compiled with mingw-w64 into
# build/windows (the libraries Debian has no mingw build of come from
# scripts/windows-sysroot, built once); make test-windows runs its tests
# under Wine. See docs/windows.md.
deps-windows:
	scripts/install-deps --windows

windows: deps-windows
	scripts/windows-sysroot >/dev/null
	cmake --preset windows >/dev/null
	cmake --build --preset windows

test-windows: windows
	ctest --preset windows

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
# into dist/ (tarballs, .deb, checksums.txt); see README.md, "Releasing".
release: deps
	scripts/release "$(VERSION)"

clean:
	rm -rf build dist
