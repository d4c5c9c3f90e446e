# Helpers shared by every component's CMakeLists.txt.
#
#   orva_component(<name> SOURCES a.cpp ... [DEPS target ...])
#       A static library orva_<name>; include paths are rooted at src/, so
#       code includes "encoding/json/writer.h".
#   orva_test(<name> SOURCES a_test.cpp ... [DEPS target ...] [LABELS l ...])
#       A GoogleTest executable registered with CTest; it runs in its own
#       source folder so that testdata/ paths are short.

set(ORVA_SRC_ROOT "${CMAKE_CURRENT_LIST_DIR}/../src")
get_filename_component(ORVA_SRC_ROOT "${ORVA_SRC_ROOT}" ABSOLUTE)

function(orva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ORVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(orva_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(orva_${name} STATIC ${ARG_SOURCES})
  target_include_directories(orva_${name} PUBLIC "${ORVA_SRC_ROOT}")
  target_link_libraries(orva_${name} PUBLIC ${ARG_DEPS})
  orva_warnings(orva_${name})
endfunction()

function(orva_test name)
  if(NOT ORVA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${ORVA_SRC_ROOT}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  orva_warnings(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
