# Run after a test program is built (see gtest_suites.cmake): lists its tests
# and writes CTEST_FILE, one add_test per entry, each running its part of the
# program through --gtest_filter.
#
# Inputs (-D): TEST_TARGET, TEST_EXECUTABLE, TEST_WORKING_DIRECTORY,
# TEST_PER_CASE (true: a case per entry), TEST_TIMEOUT, TEST_ENVIRONMENT
# ("|"-separated VAR=value), CTEST_FILE.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

# A suite's line starts in the first column and ends with "." (a typed suite
# adds "  # TypeParam = ..."); its cases follow, indented by two spaces (a
# parameterised case adds "  # GetParam() = ..."). The "/" of an
# instantiation ("Wpt/UrlTestData", "Typed/0") marks a data-driven suite.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT TEST_PER_CASE OR suite MATCHES "/")
      list(APPEND entries "${suite}|${suite}.*")
    endif()
  elseif(line MATCHES "^  ([^ ]+)")
    # Kept before any other MATCHES, which would overwrite CMAKE_MATCH_1.
    set(case "${CMAKE_MATCH_1}")
    if(suite AND TEST_PER_CASE AND NOT suite MATCHES "/")
      list(APPEND entries "${suite}.${case}|${suite}.${case}")
    endif()
  endif()
endforeach()
if(NOT entries)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests:\n${listing}")
endif()

string(REPLACE "|" ";" environment "${TEST_ENVIRONMENT}")
set(content "")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 filter)
  set(name "${TEST_TARGET}.${name}")
  string(APPEND content
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES\n"
    "  WORKING_DIRECTORY [==[${TEST_WORKING_DIRECTORY}]==]\n"
    "  TIMEOUT ${TEST_TIMEOUT}\n"
    "  LABELS [==[${TEST_TARGET}]==]\n")
  if(environment)
    string(APPEND content "  ENVIRONMENT [==[${environment}]==]\n")
  endif()
  string(APPEND content ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
