# Warnings for the project's own code; third-party headers come in as system includes.
function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# orvane_library(NAME DIRS dir... [FILES file...] [DEPS lib...] [PUBLIC_DEPS lib...])
# Collects the sources below each DIR (not recursing into sub-folders that are
# their own libraries: list those folders in EXCLUDE).
# Sets ${out} to the C++ source that tools/${script} writes from ${input} into generated/${name}
# of the current binary folder, rebuilt when either changes.
function(orvane_generated_source out name script input comment)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/generated/${name})
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/${script} ${input} ${source}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/${script} ${input}
    COMMENT "${comment}" VERBATIM)
  set(${out} ${source} PARENT_SCOPE)
endfunction()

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

# Test code is not what the build is for: it compiles with light optimisation and line tables
# only, which halves its compile time. The libraries under test keep the build type's flags.
set(ORVANE_TEST_COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Og;-g1>")

# The headers nearly every test and every benchmark parses, precompiled once for the tests in
# their support library and once for the benchmarks, and reused by every program of each (so
# all of them must keep the same compile options).
set(ORVANE_COMMON_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <string> <thread> <vector> <fmt/format.h>)
set(ORVANE_TEST_PCH_HEADERS ${ORVANE_COMMON_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
set(ORVANE_BENCH_PCH_HEADERS ${ORVANE_COMMON_PCH_HEADERS} <benchmark/benchmark.h>)

# orvane_test(NAME DIRS dir... | FILES file... [EXCLUDE file...] DEPS lib... [LABELS label...]
#             [XVFB] [XVFB_FRAMEBUFFER] [OWN_PCH] [PCH header...])
# One test program per library; the FILES and every .cpp below the DIRS go in, less the EXCLUDE
# files: tests sit beside what they test, so a folder can hold files of other programs, which
# name them in their own FILES. XVFB runs the program
# (listing and every test) under scripts/xvfb-test.sh, for tests that open windows;
# XVFB_FRAMEBUFFER does the same on a 1920x1080 screen whose pixels the tests can read. With NETNS
# as well, the X server runs inside the program's namespace.
# ENVIRONMENT sets variables for every test of the program. NETNS runs it in a network namespace
# of its own with only loopback (scripts/netns-test.sh); NETNS_RESOLVER dir does the same with
# that folder's "hosts" and "resolv.conf" in place of the host's. OWN_PCH leaves the shared
# precompiled headers out, for a program that precompiles its own. PCH precompiles the shared
# headers and these for the program alone: for a program of many objects that all parse the
# same heavy headers of ours, which then cost a few seconds once instead of in every object.
# TIMEOUT (seconds, 600 by default) ends a test that hangs, so its second run comes soon.
# RESOURCE_LOCK names what the program's tests hold, so that no two tests holding it run at once.
# COST (about the seconds one of the program's tests takes) has CTest start the long ones first,
# before it has timed any.
# test.sh gives CTest two slots a core and a test takes two of them; WAITS is for a program whose
# tests mostly wait on servers and time-outs, each taking one, so that they run beside the rest.
# PROCESSORS sets the slots a test takes instead.
# BY_SUITE makes one CTest test of each test suite, run as one process, for a program whose
# fixtures start once per process what takes far longer than the tests themselves.
function(orvane_test name)
  cmake_parse_arguments(ARG "XVFB;XVFB_FRAMEBUFFER;OWN_PCH;NETNS;NO_UNITY;WAITS;BY_SUITE"
    "TIMEOUT;NETNS_RESOLVER;RESOURCE_LOCK;COST;PROCESSORS"
    "DIRS;FILES;EXCLUDE;DEPS;LABELS;ENVIRONMENT;PCH"
    ${ARGN})
  set(sources ${ARG_FILES})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(ARG_EXCLUDE)
      list(REMOVE_ITEM found ${ARG_EXCLUDE})
    endif()
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orvane_test_support GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  orvane_warnings(${name})
  target_compile_options(${name} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ORVANE_TEST_PCH_HEADERS} ${ARG_PCH})
  elseif(NOT ARG_OWN_PCH)
    target_precompile_headers(${name} REUSE_FROM orvane_test_support)
  endif()
  if(ORVANE_UNITY AND NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  # gtest_discover_tests runs the listing and each test through the target's emulator, read when
  # it is called: output into a file first, then a namespace, then a private X server inside it.
  set(emulator ${PROJECT_SOURCE_DIR}/scripts/test-output.sh)
  if(ARG_NETNS_RESOLVER)
    list(APPEND emulator ${PROJECT_SOURCE_DIR}/scripts/netns-test.sh --resolver
      ${ARG_NETNS_RESOLVER})
  elseif(ARG_NETNS)
    list(APPEND emulator ${PROJECT_SOURCE_DIR}/scripts/netns-test.sh)
  endif()
  if(ARG_XVFB)
    list(APPEND emulator ${PROJECT_SOURCE_DIR}/scripts/xvfb-test.sh)
  elseif(ARG_XVFB_FRAMEBUFFER)
    list(APPEND emulator ${PROJECT_SOURCE_DIR}/scripts/xvfb-test.sh --framebuffer)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_COST)
    list(APPEND properties COST "${ARG_COST}")
  endif()
  if(ARG_PROCESSORS)
    list(APPEND properties PROCESSORS ${ARG_PROCESSORS})
  elseif(ARG_WAITS)
    list(APPEND properties PROCESSORS 1)
  else()
    list(APPEND properties PROCESSORS 2)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(ARG_BY_SUITE)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
    set(quoted)
    foreach(word IN LISTS properties)
      string(APPEND quoted " [==[${word}]==]")
    endforeach()
    set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suite_properties.txt)
    file(WRITE ${properties_file} "${quoted}")
    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    string(REPLACE ";" "|" joined "${emulator}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> "-DEMULATOR=${joined}"
        -DWORKING_DIRECTORY=${PROJECT_SOURCE_DIR} -DPROPERTIES_FILE=${properties_file}
        -DCTEST_FILE=${ctest_file} -P ${PROJECT_SOURCE_DIR}/cmake/OrvaneTestSuites.cmake
      BYPRODUCTS ${ctest_file} VERBATIM)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
    file(WRITE ${include_file} "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\n"
      "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    return()
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ${properties} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Sets ${out} to TRUE when ${target} or anything it links asks for position-independent code.
function(orvane_links_pic target out)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(pic ${item} INTERFACE_POSITION_INDEPENDENT_CODE)
    get_target_property(options ${item} INTERFACE_COMPILE_OPTIONS)
    if(pic OR options MATCHES "-fPI[CE]")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${item} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()
# Called at the end of the benchmarks' folder: every Google Benchmark program there without
# precompiled headers of its own, and linking no position-independent code, reuses those of
# orvane_bench_pch.
function(orvane_bench_share_pch)
  # Qt's targets, so that the walk sees the flags they ask for.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  get_directory_property(targets BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT type STREQUAL "EXECUTABLE" OR own OR reused OR NOT links MATCHES "benchmark::")
      continue()
    endif()
    orvane_links_pic(${target} pic)
    if(NOT pic)
      target_precompile_headers(${target} REUSE_FROM orvane_bench_pch)
    endif()
  endforeach()
endfunction()
