# Thin wrapper over the CMake presets; every target installs what is missing first.
FUZZ_SECONDS ?= 60

.PHONY: deps build run test test-asan test-tsan test-win32 fuzz bench screenshots clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	./build/bin/ZelnorServer --headless --status

test: build
	ctest --preset default

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# KavZelnor.dll for 32-bit Windows, tested under Wine against the Linux
# server; installs the cross toolchain and Wine on first use.
test-win32:
	@bash scripts/install-deps.sh win32
	cmake --preset default
	cmake --build --preset default --target ZelnorServer
	cmake --preset win32
	cmake --build --preset win32
	ctest --preset win32

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	bash bench/run.sh build

# docs/*.png: both windows under a virtual display; installs the window
# manager and the tools that drive them on first use.
screenshots: build
	bash scripts/screenshots.sh build

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win32
