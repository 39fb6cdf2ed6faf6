# The reference platform server's tests, in the one test executable. The
# executable test runs halvern-platform itself, so it is built first.
target_sources(halvern_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PlatformHarness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IdentityRoutesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlatformServerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlatformToolsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyncApiTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TelemetryRoutesTest.cpp)
target_link_libraries(halvern_tests PRIVATE halvern_platform_server)
target_compile_definitions(halvern_tests PRIVATE HALVERN_PLATFORM_BIN="$<TARGET_FILE:halvern-platform>")
add_dependencies(halvern_tests halvern-platform)
