# Run after a test program is linked (cmake -P): writes CTEST_FILE with one CTest test for each
# test suite of PROGRAM, which runs the whole suite in one process through EMULATOR (a list
# joined with "|"), so that the suite's tests share what their fixture starts once. The
# properties every such test gets are in PROPERTIES_FILE, written when the build was configured.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" OUTPUT_VARIABLE listing ERROR_VARIABLE listing
  RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${listing}")
endif()
file(READ "${PROPERTIES_FILE}" properties)
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  # A suite is a line of its own, its name ending in a dot, a typed suite's parameter after it.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} listed no test suite:\n${listing}")
endif()
set(command)
foreach(word IN LISTS emulator ITEMS "${PROGRAM}")
  string(APPEND command " [==[${word}]==]")
endforeach()
set(script)
foreach(suite IN LISTS suites)
  string(APPEND script "add_test([==[${suite}]==]${command} [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY "
    "[==[${WORKING_DIRECTORY}]==]${properties})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
