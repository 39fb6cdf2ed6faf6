# Compiles a directory of files into a static library that serves them through
# host/resources/EmbeddedResources.h.
#
#   halvern_embed_resources(<target> DIRECTORY <dir>
#                           [QUALITY <0-11>]
#                           [DEPENDS <targets or files>...])
#
# Creates the STATIC library <target> from EmbeddedResources.cpp and the
# generated ${CMAKE_CURRENT_BINARY_DIR}/<target>_data.cpp. An executable may
# link only one such library, because each defines the same table symbol.
#
# The generated source is rebuilt when a file under <dir> changes. Files that
# exist at configure time are tracked through a CONFIGURE_DEPENDS glob, which
# also re-runs CMake when files appear or disappear. When <dir> is written by
# another step of the same build (the UI bundle), that step must also be
# passed in DEPENDS: a target name orders the build after it, and a file it
# produces (a stamp written after every bundle) makes ninja notice changes it
# made during the same build, which the glob alone only sees a build later.

include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
# GLOBAL, like the include guard, so the function works from any directory
# once this file has been included anywhere.
pkg_check_modules(HALVERN_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(HALVERN_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)

get_filename_component(_halvern_embed_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_HALVERN_EMBED_ROOT "${_halvern_embed_root}" CACHE INTERNAL
    "Source root holding host/resources and tools/embed_resources")

function(_halvern_add_embed_tool)
    if(TARGET embed_resources)
        return()
    endif()
    # The tool runs during the build, so it is built for the machine doing
    # the build; cross-compiling would need it from a native build instead.
    find_package(Threads REQUIRED)
    add_executable(embed_resources
        "${_HALVERN_EMBED_ROOT}/tools/embed_resources/embed_resources.cpp")
    target_include_directories(embed_resources PRIVATE "${_HALVERN_EMBED_ROOT}")
    target_compile_features(embed_resources PRIVATE cxx_std_20)
    target_link_libraries(embed_resources PRIVATE PkgConfig::HALVERN_BROTLIENC Threads::Threads)
endfunction()

function(halvern_embed_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DIRECTORY;QUALITY" "DEPENDS")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "halvern_embed_resources: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_DIRECTORY)
        message(FATAL_ERROR "halvern_embed_resources: DIRECTORY is required")
    endif()
    if(NOT DEFINED ARG_QUALITY)
        set(ARG_QUALITY 11)
    endif()

    _halvern_add_embed_tool()

    get_filename_component(dir "${ARG_DIRECTORY}" ABSOLUTE)
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_data.cpp")

    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")

    # Removing a file leaves every remaining input older than the output, so
    # the command also depends on a listing of the inputs that is rewritten
    # only when the set of files changes.
    set(listing_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_inputs.txt")
    string(REPLACE ";" "\n" listing "${inputs}")
    set(previous_listing "")
    if(EXISTS "${listing_file}")
        file(READ "${listing_file}" previous_listing)
    endif()
    if(NOT EXISTS "${listing_file}" OR NOT previous_listing STREQUAL listing)
        file(WRITE "${listing_file}" "${listing}")
    endif()

    add_custom_command(
        OUTPUT "${generated}"
        COMMAND embed_resources "${dir}" "${generated}" --quality "${ARG_QUALITY}"
        DEPENDS embed_resources "${listing_file}" ${inputs} ${ARG_DEPENDS}
        COMMENT "Embedding resources from ${dir}"
        VERBATIM)

    add_library(${target} STATIC
        "${_HALVERN_EMBED_ROOT}/host/resources/EmbeddedResources.cpp"
        "${generated}")
    # In a unity build the generated data would be merged with the lookup
    # code, so editing either would recompile the large data file.
    set_source_files_properties("${generated}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    target_include_directories(${target} PUBLIC "${_HALVERN_EMBED_ROOT}")
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_link_libraries(${target} PUBLIC PkgConfig::HALVERN_BROTLIDEC)
endfunction()
