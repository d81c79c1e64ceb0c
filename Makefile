# Thin wrapper over the CMake presets; every target installs what is missing first.
FUZZ_SECONDS ?= 60

.PHONY: deps build run test package package-windows test-asan test-tsan test-windows fuzz bench screenshots clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

# This machine alone (every local account still reaches the ports); give
# LISTEN=<address> for a network's clients.
LISTEN ?= 127.0.0.1
run: build
	./build/bin/ZelnorServer --headless --status --listen $(LISTEN)

test: build
	ctest --preset default

# The Debian packages, in build-package/ (see docs/deployment.md): a build of
# what they ship alone, with only what that build needs installed.
package:
	@bash scripts/install-deps.sh package
	cmake --preset package
	cmake --build --preset package
	cd build-package && cpack -G DEB

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# ZelnorServer.exe, the simulated KavUSB.dll and KavZelnor.dll for 32- and
# 64-bit Windows, each tested under Wine of its width: the DLL against the
# Linux and the Windows server, the Windows server driven by the Linux
# build's server tests. Installs the cross toolchains and Wine on first use.
test-windows:
	@bash scripts/install-deps.sh windows
	cmake --preset default
	cmake --build --preset default --target ZelnorServer zelnor test_client_endtoend test_serverprocess
	bash scripts/test-windows.sh

# The zip and the installer (.msi, which each build makes) of each width, in
# build-win32/ and build-win64/ (see docs/windows.md). Signed when
# ZELNOR_SIGN_CERT and ZELNOR_SIGN_KEY name a certificate and its key
# (docs/security.md); the installers are made again each time, so that they
# are signed, or not, as this run was told.
package-windows:
	@bash scripts/install-deps.sh windows
	for preset in win32 win64; do cmake --preset $$preset && rm -f build-$$preset/Zelnor-*.msi && \
	  cmake --build --preset $$preset && \
	  (cd build-$$preset && cpack -G ZIP) || exit 1; done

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
	bash scripts/screenshots-windows.sh build-win64

clean:
	rm -rf build build-package build-asan build-tsan build-fuzz build-win32 build-win64
