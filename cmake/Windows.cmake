# The Windows x86-64 build (the `windows` preset: cmake/windows-toolchain.cmake
# with the libraries of scripts/windows-sysroot), included by the top-level
# CMakeLists.txt in place of the Linux part.
#
# Only the modules already ported are built: the ones that make no system
# call (their sources compile unchanged) and the Windows implementations of
# platform/ in src/platform/win/. Each module's unit tests run under Wine
# through ctest (scripts/wine is the crosscompiling emulator). docs/windows.md
# tells what is built and what is not yet.

if(NOT VR_WINDOWS_SYSROOT OR NOT EXISTS ${VR_WINDOWS_SYSROOT}/lib/libyaml.a)
  message(FATAL_ERROR "VR_WINDOWS_SYSROOT (${VR_WINDOWS_SYSROOT}) holds no libraries: run scripts/windows-sysroot "
                      "(make windows does)")
endif()

# Everything static and linked whole: the programs import system DLLs only.
set(VR_SYSROOT_INCLUDE ${VR_WINDOWS_SYSROOT}/include)
add_library(vr_win_deps INTERFACE)
target_include_directories(vr_win_deps SYSTEM INTERFACE ${VR_SYSROOT_INCLUDE})
# fmt header-only (as on Linux), libyaml and utf8proc as static archives.
target_compile_definitions(vr_win_deps INTERFACE FMT_HEADER_ONLY=1 FMT_STATIC_THOUSANDS_SEPARATOR=0
                                                  YAML_DECLARE_STATIC UTF8PROC_STATIC)
target_link_libraries(vr_win_deps INTERFACE ${VR_WINDOWS_SYSROOT}/lib/libyaml.a
                                            ${VR_WINDOWS_SYSROOT}/lib/libutf8proc.a)
# libcurl (Schannel) and libarchive, static: platform/win/dynlib.cpp hands
# their functions to the code that binds them by name on Linux.
find_library(VR_MINGW_ZLIB NAMES libz.a REQUIRED)
target_compile_definitions(vr_win_deps INTERFACE CURL_STATICLIB LIBARCHIVE_STATIC)
target_link_libraries(vr_win_deps INTERFACE ${VR_WINDOWS_SYSROOT}/lib/libcurl.a ${VR_WINDOWS_SYSROOT}/lib/libarchive.a
                                            ${VR_MINGW_ZLIB} ws2_32 crypt32 bcrypt advapi32 winmm)
# UTF-16 Windows APIs (the W functions) everywhere; nothing of windows.h's
# min/max macros; Windows 10 as the oldest system.
target_compile_definitions(vr_win_deps INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
                                                  _WIN32_WINNT=0x0A00)

# The sources built for Windows: folders without any system call, whole, and
# the single files of other folders that make none.
set(VR_WINDOWS_MODULES core yaml cli net creds cfg auth skills completion update commands app)
set(VR_WINDOWS_FILES)
set(VR_SOURCES)
foreach(module ${VR_WINDOWS_MODULES})
  file(GLOB module_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${module}/*.cpp)
  list(APPEND VR_SOURCES ${module_sources})
endforeach()
foreach(file ${VR_WINDOWS_FILES})
  list(APPEND VR_SOURCES ${CMAKE_SOURCE_DIR}/src/${file}.cpp)
endforeach()
list(REMOVE_ITEM VR_SOURCES ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
# Embedded texts (completion scripts, wrapper skills), as on Linux.
include(cmake/Embed.cmake)
file(GLOB VR_EMBEDDED CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/completion/scripts/* ${CMAKE_SOURCE_DIR}/src/skills/wrapper/*)
vr_embed(VR_EMBED_SOURCES ${VR_EMBEDDED})
list(APPEND VR_SOURCES ${VR_EMBED_SOURCES})
file(GLOB VR_WINDOWS_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win/*.cpp)
list(APPEND VR_SOURCES ${VR_WINDOWS_PLATFORM_SOURCES})
# The parts of platform/ the same on both systems, one file per concern:
# platform/<concern>_shared.cpp (the Linux build takes them with the rest of
# src/platform/).
file(GLOB VR_SHARED_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*_shared.cpp)
list(APPEND VR_SOURCES ${VR_SHARED_PLATFORM_SOURCES})

# GCC 12's libstdc++.a defines std::type_info::operator== out of line as well,
# which C++23 makes inline: every object comparing type_infos (GoogleTest's)
# clashes with it. Both definitions are the same function (fixed in GCC 13.3).
add_link_options(-Wl,--allow-multiple-definition)

add_library(vrlib STATIC ${VR_SOURCES})
target_include_directories(vrlib PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vrlib PUBLIC vr_win_deps)
# NtCreateFile: opening an entry relative to a folder handle (platform/win/handle.cpp).
target_link_libraries(vrlib PUBLIC ntdll)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/core/version.cpp PROPERTIES
  COMPILE_DEFINITIONS VR_VERSION="${VR_PROGRAM_VERSION}")

# The program. main reads its arguments through GetCommandLineW
# (platform/win/text.hpp), never the narrow argv.
add_executable(velmor-registry ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
target_link_libraries(velmor-registry PRIVATE vrlib)

if(NOT VR_BUILD_TESTS)
  return()
endif()

enable_testing()
find_package(GTest REQUIRED CONFIG PATHS ${VR_WINDOWS_SYSROOT} NO_DEFAULT_PATH)
include(GoogleTest)

# The unit tests of the modules built: whole folders of tests/unit, and single
# test files of the other folders.
set(VR_WINDOWS_TEST_FILES net/url_test net/base_url_test net/json_test update/semver_test update/checksum_test
                          skills/natural_order_test skills/render_test skills/registry_path_test skills/names_test
                          auth/oauth_response_test platform/file_shared_test
                          auth/stored_tokens_test cfg/convert_test cfg/prompt_test)
# The tests with a local HTTP server (cpp-httplib on 127.0.0.1) or the
# in-memory client of tests/support (VR_WINDOWS_HTTP_TEST_FILES): their
# programs link vr_win_test_support.
set(VR_WINDOWS_HTTP_TEST_FILES net/http_test net/compression_test auth/device_flow_test skills/skills_client_test
                               update/github_test update/unpack_test)
list(APPEND VR_WINDOWS_TEST_FILES ${VR_WINDOWS_HTTP_TEST_FILES})
# Left out: the C stream tests of core/io_test use POSIX pipes, fcntl and
# /dev/full (the Windows standard streams have tests/windows/console and the
# platform tests); core/rfc3339_test reads times through the token store and
# the manifest, which need platform/ files.
set(VR_WINDOWS_TEST_EXCLUDE core/io_test core/rfc3339_test)
set(VR_WINDOWS_TEST_MODULES core yaml cli)
foreach(module ${VR_WINDOWS_TEST_MODULES})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/${module}/*.cpp)
  foreach(file ${VR_WINDOWS_TEST_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/tests/unit/${file}.cpp)
  endforeach()
  set(VR_TESTS_${module} ${sources})
endforeach()
foreach(file ${VR_WINDOWS_TEST_FILES})
  get_filename_component(module ${file} DIRECTORY)
  list(APPEND VR_TESTS_${module} ${CMAKE_SOURCE_DIR}/tests/unit/${file}.cpp)
  list(APPEND VR_WINDOWS_TEST_MODULES ${module})
endforeach()
list(REMOVE_DUPLICATES VR_WINDOWS_TEST_MODULES)
foreach(module ${VR_WINDOWS_TEST_MODULES})
  add_executable(unit_${module} ${VR_TESTS_${module}})
  target_include_directories(unit_${module} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(unit_${module} PRIVATE vrlib GTest::gmock GTest::gtest_main)
  gtest_discover_tests(unit_${module} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "unit;windows" TIMEOUT 120)
endforeach()

# tests/support's in-memory HTTP client and stand-in GitHub, and cpp-httplib:
# its whole single header, which scripts/windows-sysroot copies from the
# source package apart from the libraries' headers (Debian's libcpp-httplib-dev
# holds the declarations only), with Winsock and no TLS.
set(VR_HTTPLIB_INCLUDE ${VR_WINDOWS_SYSROOT}/test-include)
if(NOT EXISTS ${VR_HTTPLIB_INCLUDE}/httplib.h)
  message(FATAL_ERROR "${VR_HTTPLIB_INCLUDE} holds no httplib.h: run scripts/windows-sysroot (make windows does)")
endif()
add_library(vr_win_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/http_fake.cpp
                                       ${CMAKE_SOURCE_DIR}/tests/support/fake_github.cpp)
target_include_directories(vr_win_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_include_directories(vr_win_test_support SYSTEM PUBLIC ${VR_HTTPLIB_INCLUDE})
target_link_libraries(vr_win_test_support PUBLIC vrlib GTest::gmock GTest::gtest ws2_32)
set(VR_WINDOWS_HTTP_TEST_MODULES)
foreach(file ${VR_WINDOWS_HTTP_TEST_FILES})
  get_filename_component(module ${file} DIRECTORY)
  list(APPEND VR_WINDOWS_HTTP_TEST_MODULES ${module})
endforeach()
list(REMOVE_DUPLICATES VR_WINDOWS_HTTP_TEST_MODULES)
foreach(module ${VR_WINDOWS_HTTP_TEST_MODULES})
  target_link_libraries(unit_${module} PRIVATE vr_win_test_support)
endforeach()

# update/ on Windows (tests/windows/update, in unit_update): the replaced
# program is a stand-in built at two versions, one of them running.
file(GLOB VR_WINDOWS_UPDATE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/update/*.cpp)
target_sources(unit_update PRIVATE ${VR_WINDOWS_UPDATE_TESTS})
target_include_directories(unit_update PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows)
foreach(version old new)
  add_executable(version_${version}_win ${CMAKE_SOURCE_DIR}/tests/windows/support/version_main.cpp)
  target_compile_definitions(version_${version}_win PRIVATE
    VR_TEST_PROGRAM_VERSION="$<IF:$<STREQUAL:${version},old>,1.0.0,1.4.0>")
  add_dependencies(unit_update version_${version}_win)
endforeach()

# Tests of the Windows facilities themselves (tests/windows/<facility>).
file(GLOB VR_WINDOWS_PLATFORM_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/platform/*.cpp)
add_executable(unit_platform_win ${VR_WINDOWS_PLATFORM_TESTS})
target_include_directories(unit_platform_win PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(unit_platform_win PRIVATE vrlib GTest::gmock GTest::gtest_main)
# A process of the program's own text handling, which the tests run and read.
add_executable(print_args_win ${CMAKE_SOURCE_DIR}/tests/windows/support/print_args_main.cpp)
target_link_libraries(print_args_win PRIVATE vrlib)
# The processes of the lock and browser tests.
target_include_directories(unit_platform_win PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows)
foreach(helper lock_holder fake_cmd)
  add_executable(${helper}_win ${CMAKE_SOURCE_DIR}/tests/windows/support/${helper}_main.cpp)
  target_link_libraries(${helper}_win PRIVATE vrlib)
  add_dependencies(unit_platform_win ${helper}_win)
endforeach()
add_dependencies(unit_platform_win print_args_win)
gtest_discover_tests(unit_platform_win DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "unit;windows" TIMEOUT 120)

# The credential store's keyring backend (the file backend waits for the
# file layer of platform/).
file(GLOB VR_WINDOWS_CREDS_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/creds/*.cpp)
add_executable(unit_creds_win ${VR_WINDOWS_CREDS_TESTS})
target_link_libraries(unit_creds_win PRIVATE vrlib GTest::gmock GTest::gtest_main)
gtest_discover_tests(unit_creds_win DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "unit;windows" TIMEOUT 120)

# The checks of directory junctions that only a real Windows machine can run
# (Wine's file systems take no reparse points): under Wine they skip, saying
# so; `ctest -L windows-real` runs them on Windows.
file(GLOB VR_WINDOWS_REAL_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/real/*.cpp)
add_executable(real_windows ${VR_WINDOWS_REAL_TESTS})
target_include_directories(real_windows PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(real_windows PRIVATE vrlib GTest::gmock GTest::gtest_main)
gtest_discover_tests(real_windows DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS windows-real TIMEOUT 120)

# The console tests need a console: Wine gives a program one when it runs on
# a terminal, so ctest runs them under script(1)'s pseudo-terminal.
file(GLOB VR_WINDOWS_CONSOLE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/console/*.cpp)
add_executable(console_win ${VR_WINDOWS_CONSOLE_TESTS})
target_link_libraries(console_win PRIVATE vrlib GTest::gmock GTest::gtest_main)
# The process of the Ctrl-C tests, on the same console.
target_include_directories(console_win PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows)
add_executable(interrupt_win ${CMAKE_SOURCE_DIR}/tests/windows/support/interrupt_main.cpp)
target_link_libraries(interrupt_win PRIVATE vrlib)
add_dependencies(console_win interrupt_win)
find_program(VR_SCRIPT_PROGRAM script REQUIRED)
add_test(NAME ConsoleOutputOnATerminal
  COMMAND ${VR_SCRIPT_PROGRAM} -qec "'${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:console_win>'" /dev/null)
set_tests_properties(ConsoleOutputOnATerminal PROPERTIES LABELS "unit;windows" TIMEOUT 120)

# The program imports system DLLs only: the runtime and the libraries are
# linked statically.
find_program(VR_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME ProgramImportsSystemDllsOnly
  COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/scripts/system-dlls-only ${VR_MINGW_OBJDUMP}
          $<TARGET_FILE:velmor-registry>)
set_tests_properties(ProgramImportsSystemDllsOnly PROPERTIES LABELS "windows" TIMEOUT 60)

# The end-to-end tests of the program under Wine: tests/windows/e2e, a Linux
# program of the dev build (it starts the Linux dev registry, which the
# program reaches on 127.0.0.1); make test-windows builds it first. Wine of
# its own (build/wine-e2e), where each test points the profile folder at its
# home: the suites run one at a time.
set(VR_LINUX_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/dev CACHE PATH "The Linux build holding e2e_wine and dev-registry")
# WineSyncPersonalLinks needs junctions: skipped under Wine, saying so.
set(VR_WINE_E2E_TESTS WineCli "WineCli.*" WineAuth "WineAuth.*" WineSync "WineSync.*:-WineSync.PersonalLinks*"
                      WineSyncPersonalLinks "WineSync.PersonalLinks*")
while(VR_WINE_E2E_TESTS)
  list(POP_FRONT VR_WINE_E2E_TESTS name filter)
  add_test(NAME ${name} COMMAND ${VR_LINUX_BUILD_DIR}/tests/e2e_wine --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS "e2e;windows" TIMEOUT 600 RESOURCE_LOCK wine-e2e
    ENVIRONMENT "VR_WINDOWS_EXE=$<TARGET_FILE:velmor-registry>;VR_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};VR_WINE_DIR=${CMAKE_SOURCE_DIR}/build/wine-e2e"
    REQUIRED_FILES ${VR_LINUX_BUILD_DIR}/tests/e2e_wine SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    FAIL_REGULAR_EXPRESSION "Running 0 tests")
endwhile()
set_tests_properties(WineSyncPersonalLinks PROPERTIES LABELS "e2e;windows-real")

# update between our own Windows releases (tests/windows/e2e/update_test.cpp,
# suite WineUpdate): the program at two other versions, with the main that
# points `update` at a local server (tests/release/program_main.cpp), packed
# by scripts/package-windows as a release packs it (the fixture
# "windows-packages"); the test serves the zips from a stand-in for GitHub.
set(VR_WINDOWS_RELEASE_TEST_VERSIONS 1.0.0 1.1.0)
set(VR_WINDOWS_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)
set(VR_WINDOWS_PACKAGE_COMMANDS)
foreach(version ${VR_WINDOWS_RELEASE_TEST_VERSIONS})
  string(REPLACE "." "_" id ${version})
  # A copy of its own: the version.cpp of vrlib carries this build's version
  # as a property of that file.
  configure_file(${CMAKE_SOURCE_DIR}/src/core/version.cpp ${CMAKE_BINARY_DIR}/version-${version}.cpp COPYONLY)
  add_library(vr_version_win_${id} OBJECT ${CMAKE_BINARY_DIR}/version-${version}.cpp)
  target_include_directories(vr_version_win_${id} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(vr_version_win_${id} PRIVATE VR_VERSION="${version}")
  add_executable(vr_release_win_${id} ${CMAKE_SOURCE_DIR}/tests/release/program_main.cpp
                 $<TARGET_OBJECTS:vr_version_win_${id}>)
  target_link_libraries(vr_release_win_${id} PRIVATE vrlib)
  # Named as the program is, so that update looks for its own name.
  set_target_properties(vr_release_win_${id} PROPERTIES OUTPUT_NAME velmor-registry
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/release-${version})
  list(APPEND VR_WINDOWS_PACKAGE_COMMANDS
       "${CMAKE_SOURCE_DIR}/scripts/package-windows '$<TARGET_FILE:vr_release_win_${id}>' ${version} '${VR_WINDOWS_PACKAGES_DIR}/${version}'")
endforeach()
list(JOIN VR_WINDOWS_PACKAGE_COMMANDS " && " VR_WINDOWS_PACKAGE_SCRIPT)
add_test(NAME MakeWindowsPackages
  COMMAND bash -ec "rm -rf '${VR_WINDOWS_PACKAGES_DIR}' && export SOURCE_DATE_EPOCH=1700000000 && ${VR_WINDOWS_PACKAGE_SCRIPT}")
set_tests_properties(MakeWindowsPackages PROPERTIES FIXTURES_SETUP windows-packages LABELS "e2e;windows" TIMEOUT 300)
add_test(NAME WineUpdate COMMAND ${VR_LINUX_BUILD_DIR}/tests/e2e_wine --gtest_filter=WineUpdate.*)
set_tests_properties(WineUpdate PROPERTIES LABELS "e2e;windows" TIMEOUT 600 RESOURCE_LOCK wine-e2e
  FIXTURES_REQUIRED windows-packages REQUIRED_FILES ${VR_LINUX_BUILD_DIR}/tests/e2e_wine
  FAIL_REGULAR_EXPRESSION "Running 0 tests"
  ENVIRONMENT "VR_WINDOWS_EXE=$<TARGET_FILE:velmor-registry>;VR_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};VR_WINE_DIR=${CMAKE_SOURCE_DIR}/build/wine-e2e;VR_WINDOWS_PACKAGES=${VR_WINDOWS_PACKAGES_DIR}")
