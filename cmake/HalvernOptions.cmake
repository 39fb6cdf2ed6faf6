# Shared compile settings for every Halvern target.
add_library(halvern_options INTERFACE)
target_compile_options(halvern_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  # Coroutine frames of lambdas trip this warning in unity builds for no reason.
  -Wno-subobject-linkage)
target_compile_definitions(halvern_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  HALVERN_VERSION="${PROJECT_VERSION}")

# Every library of the core is a unity build: the 2-core machines we build on
# spend most of their time parsing the same headers otherwise.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
