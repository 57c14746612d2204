# Cross-compiling for Linux arm64 (AArch64) with Debian's cross GCC and the
# arm64 -dev packages of Debian multiarch (scripts/install-deps --arm64). Used
# by the `linux-arm64` preset (make arm64) and by scripts/release.
#
# The cross compiler searches /usr/include/aarch64-linux-gnu, /usr/include and
# /usr/lib/aarch64-linux-gnu itself, and CMAKE_LIBRARY_ARCHITECTURE makes every
# find_library, find_path and find_package look in the aarch64-linux-gnu
# folders first, never in the build machine's x86_64-linux-gnu ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VR_CROSS_TRIPLET aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER ${VR_CROSS_TRIPLET}-g++ REQUIRED)
set(CMAKE_LIBRARY_ARCHITECTURE ${VR_CROSS_TRIPLET})

# pkg-config with Debian's aarch64 personality: the .pc files of the arm64
# packages. libsecret is opened at run time and only its headers are needed;
# they are the same on every architecture, and libsecret-1-dev:arm64 cannot be
# installed beside the amd64 one, so linux-arm64-pkgconfig/ names the amd64
# package's headers with the arm64 glib (glibconfig.h).
find_program(PKG_CONFIG_EXECUTABLE ${VR_CROSS_TRIPLET}-pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${CMAKE_CURRENT_LIST_DIR}/linux-arm64-pkgconfig)

# try_run during configure runs aarch64 programs under qemu.
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
