# Shared compile settings for every Halvern target.
add_library(halvern_options INTERFACE)
target_compile_options(halvern_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Coroutine frames of lambdas trip this warning in unity builds for no reason.
  target_compile_options(halvern_options INTERFACE -Wno-subobject-linkage)
else()
  # A precompiled header without its creation time is the same file on every
  # build, so ccache can reuse the files compiled with it.
  target_compile_options(halvern_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
  # Boost 1.74 only detects coroutine support on GCC and MSVC.
  target_compile_definitions(halvern_options INTERFACE BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endif()
target_compile_definitions(halvern_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  HALVERN_VERSION="${PROJECT_VERSION}")

# Every library of the core is a unity build: the 2-core machines we build on
# spend most of their time parsing the same headers otherwise.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)

# Deployment values baked into the build. Development builds can point them at
# the reference platform server on loopback (plain HTTP is allowed there only).
set(HALVERN_PLATFORM_DOMAIN "halvern.cloud" CACHE STRING "The maker's platform domain; HTTPS to it and its sub-domains is allowed")
set(HALVERN_IDENTITY_BASE_URL "https://identity.halvern.cloud" CACHE STRING "Default identity service base URL")
set(HALVERN_PLATFORM_API_URL "https://api.halvern.cloud" CACHE STRING "Default platform API base URL")
set(HALVERN_RETIRED_DOMAIN "halvern-buildhub.example" CACHE STRING "Domain of earlier builds; stored URLs holding it are replaced by the defaults")
set(HALVERN_ENVIRONMENT "production" CACHE STRING "development, staging or production")
target_compile_definitions(halvern_options INTERFACE
  HALVERN_PLATFORM_DOMAIN="${HALVERN_PLATFORM_DOMAIN}"
  HALVERN_IDENTITY_BASE_URL="${HALVERN_IDENTITY_BASE_URL}"
  HALVERN_PLATFORM_API_URL="${HALVERN_PLATFORM_API_URL}"
  HALVERN_RETIRED_DOMAIN="${HALVERN_RETIRED_DOMAIN}"
  HALVERN_ENVIRONMENT="${HALVERN_ENVIRONMENT}")
