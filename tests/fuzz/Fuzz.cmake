# The fuzz target of what the page sends first meets (the bounded JSON reader
# and the argument check), built with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer from the few sources it exercises, and run for a
# bounded time as the CTest entry fuzz.arguments (tests/fuzz/run-fuzz.sh).
# Needs Clang's libFuzzer (Debian: libclang-rt-16-dev, see scripts/setup.sh).
include(CheckCXXSourceCompiles)
set(HALVERN_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
  check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] HALVERN_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
endif()

if(HALVERN_HAVE_LIBFUZZER)
  add_executable(halvern_fuzz_arguments
    ${CMAKE_CURRENT_LIST_DIR}/ArgumentsFuzz.cpp
    ${CMAKE_SOURCE_DIR}/core/commands/Schema.cpp
    ${CMAKE_SOURCE_DIR}/core/commands/CommandRegistry.cpp
    ${CMAKE_SOURCE_DIR}/core/base/BoundedJson.cpp
    ${CMAKE_SOURCE_DIR}/core/base/Error.cpp)
  # Its own flags throughout: no unity batches, no shared precompiled header.
  set_target_properties(halvern_fuzz_arguments PROPERTIES UNITY_BUILD OFF)
  target_include_directories(halvern_fuzz_arguments PRIVATE ${CMAKE_SOURCE_DIR}/core)
  target_compile_options(halvern_fuzz_arguments PRIVATE ${HALVERN_FUZZ_FLAGS} -O1 -g)
  target_link_options(halvern_fuzz_arguments PRIVATE ${HALVERN_FUZZ_FLAGS})
  target_link_libraries(halvern_fuzz_arguments PRIVATE halvern_options nlohmann_json::nlohmann_json Boost::boost
    fmt::fmt Threads::Threads)
  set(HALVERN_FUZZ_DESCRIBE "")
  if(HALVERN_BUILD_HOST)
    set(HALVERN_FUZZ_DESCRIBE $<TARGET_FILE:halvern>)
  endif()
  add_test(NAME fuzz.arguments COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-fuzz.sh
    $<TARGET_FILE:halvern_fuzz_arguments> ${CMAKE_CURRENT_LIST_DIR}/corpus/arguments ${HALVERN_FUZZ_DESCRIBE})
  set_tests_properties(fuzz.arguments PROPERTIES TIMEOUT 240 LABELS "fuzz;slow")
else()
  message(WARNING "libFuzzer is not available (Clang with libclang-rt-16-dev): the fuzz target is not built")
endif()

# The core's tests of the areas that take outside input (commands, base,
# httpserver, database), in a build of their own with AddressSanitizer and
# UndefinedBehaviorSanitizer: tests/fuzz/sanitized-tests.sh configures such a
# build (build-asan/) with HALVERN_SANITIZED_TESTS=ON and runs them.
option(HALVERN_SANITIZED_TESTS "Build halvern_sanitized_tests (in a build with sanitizer flags)" OFF)
if(HALVERN_SANITIZED_TESTS)
  file(GLOB HALVERN_SANITIZED_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/core/commands/*Test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/base/*Test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/httpserver/*Test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/database/*Test.cpp)
  add_executable(halvern_sanitized_tests EXCLUDE_FROM_ALL
    ${CMAKE_CURRENT_SOURCE_DIR}/TestSupport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/RawHttp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/MigratedDatabase.cpp
    ${HALVERN_SANITIZED_SOURCES})
  target_include_directories(halvern_sanitized_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(halvern_sanitized_tests PRIVATE halvern_core halvern_httpserver GTest::gtest GTest::gtest_main)
  target_precompile_headers(halvern_sanitized_tests REUSE_FROM halvern_core)
endif()
