# Registers a GoogleTest program with CTest, listing its tests after each
# build (--gtest_list_tests), so a new test needs no CMake change.
#
# quillaberg_gtest_suites(<target> [PER_CASE] [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value>...])
#
# By default each suite is one CTest entry: its cases run in one process, and
# suites run in parallel under their own time limits. With PER_CASE each case
# is an entry of its own, for programs whose cases need a fresh process (a
# GApplication registers once per process). Either way a data-driven suite (a
# parameterised or typed one: "Wpt/UrlTestData") is one entry, so a table of
# cases never costs one process per row.
function(quillaberg_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PER_CASE" "TIMEOUT" "ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "|" environment "${arg_ENVIRONMENT}")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND}
      -D "TEST_TARGET=${target}"
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
      -D "TEST_PER_CASE=${arg_PER_CASE}"
      -D "TEST_TIMEOUT=${arg_TIMEOUT}"
      -D "TEST_ENVIRONMENT=${environment}"
      -D "CTEST_FILE=${ctest_file}"
      -P "${PROJECT_SOURCE_DIR}/cmake/gtest_suites_list.cmake"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  # A changed list script relinks the program, which runs it again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/gtest_suites_list.cmake")
endfunction()
