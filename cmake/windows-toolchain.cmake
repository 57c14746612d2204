# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (GCC, POSIX
# threads for std::thread). Used by the `windows` preset and by
# scripts/windows-sysroot for the libraries it builds.
#
# VR_WINDOWS_SYSROOT: where scripts/windows-sysroot installed those libraries
# and the header-only ones (fmt, nlohmann/json); searched before mingw's own
# root. Nothing is ever looked for in the build machine's /usr/include or
# /usr/lib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VR_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${VR_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${VR_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${VR_MINGW_TRIPLET}-windres REQUIRED)

set(VR_WINDOWS_SYSROOT "" CACHE PATH "The libraries built by scripts/windows-sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VR_WINDOWS_SYSROOT)
set(CMAKE_FIND_ROOT_PATH ${VR_WINDOWS_SYSROOT} /usr/${VR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would answer with the build machine's packages.
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "" FORCE)

# Programs import only system DLLs: the C and C++ runtimes, libgcc and
# winpthreads go inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# try_run during configure and the tests run the programs through the
# project's Wine wrapper (never a bare wine64: it would make ~/.wine).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine)
