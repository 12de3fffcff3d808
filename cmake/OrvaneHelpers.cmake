# Warnings for the project's own code; third-party headers come in as system includes.
function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# orvane_library(NAME DIRS dir... [FILES file...] [DEPS lib...] [PUBLIC_DEPS lib...])
# Collects the sources below each DIR (not recursing into sub-folders that are
# their own libraries: list those folders in EXCLUDE).
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;FILES;EXCLUDE;DEPS;PUBLIC_DEPS" ${ARGN})
  set(sources ${ARG_FILES})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${dir}/*.cpp ${dir}/*.c ${dir}/*.S ${dir}/*.h)
    foreach(ex IN LISTS ARG_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "^${ex}(/|$)")
    endforeach()
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources INCLUDE REGEX "\\.(cpp|c|S|h)$")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c|S)$")
  if(NOT compiled)
    # Headers only so far: an interface library keeps the dependency graph in place.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  orvane_warnings(${name})
  if(ORVANE_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()

# orvane_test(NAME DIRS dir... DEPS lib... [LABELS label...] [XVFB] [XVFB_FRAMEBUFFER])
# One test program per library; every .cpp below the folders goes in. XVFB runs the program
# (listing and every test) under scripts/xvfb-test.sh, for tests that open windows;
# XVFB_FRAMEBUFFER does the same on a 1920x1080 screen whose pixels the tests can read.
# ENVIRONMENT sets variables for every test of the program.
function(orvane_test name)
  cmake_parse_arguments(ARG "XVFB;XVFB_FRAMEBUFFER" "" "DIRS;FILES;DEPS;LABELS;ENVIRONMENT"
    ${ARGN})
  set(sources ${ARG_FILES})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orvane_test_support GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  orvane_warnings(${name})
  if(ARG_XVFB)
    # gtest_discover_tests runs the listing and each test through the target's emulator.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/xvfb-test.sh)
  elseif(ARG_XVFB_FRAMEBUFFER)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/xvfb-test.sh;--framebuffer")
  endif()
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ${properties} TIMEOUT 1500
    DISCOVERY_TIMEOUT 60)
endfunction()
