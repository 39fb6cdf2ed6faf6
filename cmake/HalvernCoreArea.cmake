# One area of the core (core/<area>/) as an OBJECT library of its own,
# halvern_core_<area>, declaring the areas its files include:
#
#   halvern_core_area(NAME settings DEPENDS audit base commands database logging module)
#
# The area's sources are every .cpp file under its folder, found when the
# project is configured (and found again by the build when a file is added
# or removed: CONFIGURE_DEPENDS). SOURCES adds generated files. An area that
# owns migrations keeps them in core/<area>/migrations/NNN_identifier.sql;
# they are embedded by halvern_core_embed_migrations() in the order the
# areas are declared, so a new area is one halvern_core_area() line plus its
# folder.
#
# Each area is a unity build of its own, so editing one file recompiles one
# batch of that area, not a batch of unrelated files. Every area reuses the
# precompiled header of the lowest area, base (HALVERN_CORE_PCH_AREA), so the
# common headers are parsed once per build. halvern_core links every area
# into the one library the host, the server, the tests and the benchmarks use.
#
# The declared dependencies are direct: an area lists every area it includes
# from, and nothing more is allowed (the core.layers test reads the graph
# written by halvern_core_write_area_graph() and checks every include of the
# core against it). A cycle among the declared dependencies is refused here,
# when the project is configured, and again by the test.
set(HALVERN_CORE_PCH_AREA base)
set(HALVERN_CORE_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch of an area of the core")

function(halvern_core_area)
  cmake_parse_arguments(PARSE_ARGV 0 AREA "" "NAME" "SOURCES;DEPENDS")
  if(NOT AREA_NAME)
    message(FATAL_ERROR "halvern_core_area needs NAME")
  endif()
  if(AREA_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "halvern_core_area(${AREA_NAME}): unexpected arguments ${AREA_UNPARSED_ARGUMENTS}")
  endif()
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${AREA_NAME})
  if(NOT IS_DIRECTORY ${folder})
    message(FATAL_ERROR "halvern_core_area(${AREA_NAME}): there is no folder ${folder}")
  endif()
  file(GLOB_RECURSE discovered CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(TRANSFORM AREA_SOURCES PREPEND ${folder}/ REGEX "^[^/$]")
  list(APPEND discovered ${AREA_SOURCES})
  list(REMOVE_DUPLICATES discovered)
  if(NOT discovered)
    message(FATAL_ERROR "halvern_core_area(${AREA_NAME}): ${folder} holds no .cpp file")
  endif()
  # Migrations: globbed even while the folder is missing, so that adding the
  # folder's first file configures the project again.
  file(GLOB migrations CONFIGURE_DEPENDS ${folder}/migrations/*.sql)
  if(migrations)
    set_property(GLOBAL APPEND PROPERTY HALVERN_CORE_MIGRATION_AREAS "${AREA_NAME} ${folder}/migrations")
    set_property(GLOBAL APPEND PROPERTY HALVERN_CORE_MIGRATION_FILES ${migrations})
  endif()
  set(target halvern_core_${AREA_NAME})
  list(TRANSFORM AREA_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${AREA_NAME}/ REGEX "^[^/$]")
  add_library(${target} OBJECT ${discovered})
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${HALVERN_CORE_UNITY_BATCH_SIZE})
  # Usage requirements (include folder, libraries, definitions) come with
  # halvern_core_usage. Linking the areas an area depends on adds nothing
  # else, as all areas share them, but it puts the graph into CMake's own
  # (cmake --graphviz shows it).
  target_link_libraries(${target} PUBLIC halvern_core_usage)
  foreach(dependency IN LISTS AREA_DEPENDS)
    if(dependency STREQUAL AREA_NAME)
      message(FATAL_ERROR "halvern_core_area(${AREA_NAME}) depends on itself")
    endif()
    target_link_libraries(${target} PUBLIC halvern_core_${dependency})
  endforeach()
  if(AREA_NAME STREQUAL HALVERN_CORE_PCH_AREA)
    target_precompile_headers(${target} PRIVATE ${HALVERN_CORE_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM halvern_core_${HALVERN_CORE_PCH_AREA})
  endif()
  set_property(GLOBAL APPEND PROPERTY HALVERN_CORE_LINKED_AREAS ${AREA_NAME})
  halvern_core_declare_area(NAME ${AREA_NAME} DEPENDS ${AREA_DEPENDS})
endfunction()

# Embeds the migrations of every area declared so far into one generated
# source of the database area (database/Migrations.h: halvernMigrations()),
# area by area in declaration order. Called once, after the last area.
function(halvern_core_embed_migrations)
  get_property(areas GLOBAL PROPERTY HALVERN_CORE_MIGRATION_AREAS)
  get_property(files GLOBAL PROPERTY HALVERN_CORE_MIGRATION_FILES)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/generated/migration-areas.txt)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/MigrationsData.cpp)
  list(JOIN areas "\n" text)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${text}\n" @ONLY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedSql.cmake
    DEPENDS ${manifest} ${files} ${CMAKE_SOURCE_DIR}/cmake/EmbedSql.cmake
    COMMENT "Embedding database migrations")
  target_sources(halvern_core_database PRIVATE ${output})
endfunction()

# Enters an area into the declared graph without building it here: for an
# area that is a library of its own (core/httpserver).
function(halvern_core_declare_area)
  cmake_parse_arguments(PARSE_ARGV 0 AREA "" "NAME" "DEPENDS")
  get_property(known GLOBAL PROPERTY HALVERN_CORE_AREAS)
  if(AREA_NAME IN_LIST known)
    message(FATAL_ERROR "The area ${AREA_NAME} is declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY HALVERN_CORE_AREAS ${AREA_NAME})
  set_property(GLOBAL PROPERTY HALVERN_CORE_AREA_DEPENDS_${AREA_NAME} "${AREA_DEPENDS}")
endfunction()

# Fails the configuration when the declared graph names an unknown area or
# has a cycle; otherwise writes it to OUTPUT, one area a line:
#   area: dependency dependency ...
function(halvern_core_write_area_graph OUTPUT)
  get_property(areas GLOBAL PROPERTY HALVERN_CORE_AREAS)
  set(text "")
  foreach(area IN LISTS areas)
    get_property(depends GLOBAL PROPERTY HALVERN_CORE_AREA_DEPENDS_${area})
    foreach(dependency IN LISTS depends)
      if(NOT dependency IN_LIST areas)
        message(FATAL_ERROR "Area ${area} depends on ${dependency}, which is not an area of the core")
      endif()
    endforeach()
    list(JOIN depends " " joined)
    string(APPEND text "${area}: ${joined}\n")
  endforeach()
  # Depth-first search with three colours: an area met again while still on
  # the path closes a cycle.
  foreach(area IN LISTS areas)
    set(state_${area} new)
  endforeach()
  foreach(start IN LISTS areas)
    if(NOT state_${start} STREQUAL "new")
      continue()
    endif()
    set(path ${start})
    set(state_${start} open)
    get_property(pending_${start} GLOBAL PROPERTY HALVERN_CORE_AREA_DEPENDS_${start})
    while(path)
      list(GET path -1 current)
      if(pending_${current})
        list(POP_FRONT pending_${current} next)
        if(state_${next} STREQUAL "open")
          list(FIND path ${next} at)
          list(SUBLIST path ${at} -1 cycle)
          list(APPEND cycle ${next})
          list(JOIN cycle " -> " shown)
          message(FATAL_ERROR "The areas of the core depend on each other in a cycle: ${shown}")
        elseif(state_${next} STREQUAL "new")
          set(state_${next} open)
          get_property(pending_${next} GLOBAL PROPERTY HALVERN_CORE_AREA_DEPENDS_${next})
          list(APPEND path ${next})
        endif()
      else()
        set(state_${current} done)
        list(POP_BACK path)
      endif()
    endwhile()
  endforeach()
  file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${text}" @ONLY)
endfunction()
