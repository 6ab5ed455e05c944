# hv_library(<name> SOURCES ... [DEPS ...])
#   A static library whose headers are included from the src/ root ("platform/RunLoop.h").
function(hv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    hv_library_use_pch(${name} ${A_DEPS})
    set(scope PUBLIC)
  else()
    # A layer whose first sources have not landed yet.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} ${scope} ${A_DEPS})
endfunction()

# hv_test(<name> LABELS ... SOURCES ... [DEPS ...] [TIMEOUT s] [COST s] [LAUNCHER program]
#         [ENVIRONMENT NAME=VALUE ...] [EACH_CASE [CASE_COSTS <regex>=<s> ...] [CASE_FILTER <filter>]])
#   One GoogleTest executable registered with ctest under the given labels
#   (unit / integration / ui plus the folder's label); LAUNCHER runs it (given the executable's path).
#   COST: the seconds the program (or each of its cases) usually runs, for one that runs long. A parallel run
#   starts the costliest first, so that a long program does not start last and end the run late; ctest keeps its
#   own measurements once it has run in a build folder, and they take over.
#   EACH_CASE registers every GoogleTest case as an entry of its own, "<name>.<Suite>.<Case>", listed from the
#   program when ctest starts: for a program whose cases mostly wait, so that ctest runs them side by side.
#   CASE_COSTS gives the cases whose names match a regex a COST of their own (the first match holds).
#   CASE_FILTER: a GoogleTest filter ("-Suite.Case") choosing the cases that are registered.
#   PROGRAM <program>: the sources join a program made by hv_test_program (which the entry runs, choosing its own
#   sources' cases) instead of making one of their own.
function(hv_test name)
  cmake_parse_arguments(A "EACH_CASE" "TIMEOUT;COST;LAUNCHER;CASE_FILTER;PROGRAM"
    "SOURCES;DEPS;LABELS;ENVIRONMENT;CASE_COSTS" ${ARGN})
  if(A_PROGRAM)
    if(A_EACH_CASE)
      message(FATAL_ERROR "hv_test(${name}): a PROGRAM's entry cannot be EACH_CASE")
    endif()
    hv_test_program_add(${A_PROGRAM} "${A_SOURCES}" "${A_DEPS}")
    set(command $<TARGET_FILE:${A_PROGRAM}> --hv_sources=${hv_test_entry_sources})
  else()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE hv_testsupport ${A_DEPS} GTest::gmock_main GTest::gmock GTest::gtest)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    hv_test_use_pch(${name} ${A_SOURCES})
    set(command $<TARGET_FILE:${name}>)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_COST)
    set(A_COST 0)
  endif()
  set(environment "HV_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "HV_BINARY_DIR=${PROJECT_BINARY_DIR}" ${A_ENVIRONMENT})
  if(A_EACH_CASE)
    if(A_LAUNCHER)
      message(FATAL_ERROR "hv_test(${name}): EACH_CASE takes no LAUNCHER")
    endif()
    include(GoogleTest)
    set(filter)
    if(A_CASE_FILTER)
      set(filter TEST_FILTER "${A_CASE_FILTER}")
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      TEST_LIST ${name}_cases ${filter} PROPERTIES TIMEOUT ${A_TIMEOUT} COST ${A_COST})
    # Labels and environment are lists, which the PROPERTIES above cannot carry: set once the cases are listed.
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake")
    set(content "set_tests_properties(\${@name@_cases} PROPERTIES LABELS \"@A_LABELS@\" ENVIRONMENT \"@environment@\")\n")
    if(A_CASE_COSTS)
      string(APPEND content "foreach(case IN LISTS @name@_cases)\n")
      set(keyword if)
      foreach(pair ${A_CASE_COSTS})
        string(REGEX MATCH "^(.+)=([0-9.]+)$" pair_ok "${pair}")
        if(NOT pair_ok)
          message(FATAL_ERROR "hv_test(${name}): CASE_COSTS takes <regex>=<seconds>, not ${pair}")
        endif()
        string(APPEND content "  ${keyword}(case MATCHES \"${CMAKE_MATCH_1}\")\n"
          "    set_tests_properties(\${case} PROPERTIES COST ${CMAKE_MATCH_2})\n")
        set(keyword elseif)
      endforeach()
      string(APPEND content "  endif()\nendforeach()\n")
    endif()
    file(CONFIGURE OUTPUT ${script} @ONLY CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${A_LAUNCHER} ${command})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} COST ${A_COST}
    ENVIRONMENT "${environment}")
endfunction()

# hv_test_program(<program>)
#   One test program for the entries of a folder and its sub-folders (hv_test ... PROGRAM <program>): their
#   sources are compiled as one translation unit, so that the headers and templates they share are compiled once
#   and the program is linked once. Each entry runs the program with its own sources' cases (tests/support/main).
#   A source's file-local names are visible to the sources after it: they must be distinct within the program.
function(hv_test_program program)
  add_executable(${program} $<TARGET_OBJECTS:hv_test_main>)
  target_link_libraries(${program} PRIVATE hv_testsupport GTest::gmock GTest::gtest)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${program} PROPERTIES AUTOMOC ON)
  if(HV_UNITY_BUILD)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  # The precompiled headers are chosen once every entry has added its sources.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL hv_test_program_finish [[${program}]])")
endfunction()

# hv_test_program_add(<program> <sources> <deps>): sets hv_test_entry_sources in the caller to the
# entry's sources as --hv_sources takes them (paths below tests/).
function(hv_test_program_add program sources deps)
  set(relative)
  foreach(src ${sources})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    target_sources(${program} PRIVATE ${path})
    set_property(TARGET ${program} APPEND PROPERTY HV_TEST_SOURCES ${path})
    if(path MATCHES "\\.cpp$")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${path})
      list(APPEND relative ${rel})
    endif()
  endforeach()
  if(deps)
    target_link_libraries(${program} PRIVATE ${deps})
  endif()
  list(JOIN relative "," joined)
  set(hv_test_entry_sources ${joined} PARENT_SCOPE)
endfunction()

function(hv_test_program_finish program)
  get_target_property(sources ${program} HV_TEST_SOURCES)
  hv_test_use_pch(${program} ${sources})
endfunction()

# hv_test_use_pch(<target> <sources>...)
#   Gives a test program the shared precompiled headers (tests/support/pch): the Qt set when one of its sources
#   includes a Qt header itself, the plain set otherwise.
function(hv_test_use_pch name)
  if(NOT TARGET hv_test_pch OR HV_FUZZ)
    return()
  endif()
  set(pch hv_test_pch)
  foreach(src ${ARGN})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(path MATCHES "\\.cpp$" AND EXISTS ${path})
      file(STRINGS ${path} qt REGEX "^#include <Q" LIMIT_COUNT 1)
      if(qt)
        set(pch hv_test_pch_qt)
        break()
      endif()
    endif()
  endforeach()
  target_precompile_headers(${name} REUSE_FROM ${pch})
  target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
  # A test's meta-object code is in its own sources (they include their .moc files), which leaves the file that
  # gathers the target's moc output empty: loading the shared headers took it seconds for nothing.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Adds every listed sub-folder that has a CMakeLists.txt, so a layer joins the build when its first code lands.
function(hv_add_existing_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
