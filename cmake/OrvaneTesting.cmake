find_package(GTest REQUIRED)
include(GoogleTest)

# Test code may be built at an optimisation level of its own (the presets set
# it); the program's code keeps the build type's flags. tests/CMakeLists.txt
# applies it to everything built below tests/.
set(ORVANE_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added for the test code only")

# The headers nearly every test reads, parsed once for all of them:
# orvane_test_support precompiles them and each test reuses its header.
set(ORVANE_TEST_PRECOMPILED_HEADERS
  <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp> <httplib.h>
  <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <sstream> <string> <thread> <vector>)

# Every test is built and run by one pass. Tests labelled "core" belong to the
# sanitizer pass (preset asan), the others to the program's build (preset
# default), which configure the same tests; `all` builds the tests of the
# labels named here, and core_tests and desktop_tests build one pass's tests
# wherever `all` leaves them out. Without a preset `all` builds every test.
set(ORVANE_TESTS_IN_ALL "core;desktop" CACHE STRING "Labels (core, desktop) of the tests that `all` builds")
add_custom_target(core_tests)
add_custom_target(desktop_tests)

# orvane_test(NAME SOURCES a.cpp b.cpp LIBS lib... [LABELS core|desktop ...] [OWN_DISPLAY]
#             [PRECOMPILED_FROM target])
# Tests labelled "core" run in the sanitizer pass (see above). Desktop tests share
# the run's X server and take turns on it, unless OWN_DISPLAY says the test
# starts an X server of its own or uses none: those run beside the others.
# PRECOMPILED_FROM names another target whose precompiled header the test
# reuses (its own name: the caller gives it one).
function(orvane_test name)
  cmake_parse_arguments(T "OWN_DISPLAY" "PRECOMPILED_FROM" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_PRECOMPILED_FROM)
    set(T_PRECOMPILED_FROM orvane_test_support)
  endif()
  if(NOT T_PRECOMPILED_FROM STREQUAL name)
    target_precompile_headers(${name} REUSE_FROM ${T_PRECOMPILED_FROM})
  endif()
  if(NOT T_LABELS)
    set(T_LABELS core)
  endif()
  if("core" IN_LIST T_LABELS)
    set(pass core)
  else()
    set(pass desktop)
  endif()
  add_dependencies(${pass}_tests ${name})
  if(NOT pass IN_LIST ORVANE_TESTS_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  # Listing a test's cases runs its program, which beside a loaded machine,
  # under the sanitizers, takes well over the 5 s CMake allows by default; a
  # listing cut short fails the whole ctest run.
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600)
  if("desktop" IN_LIST T_LABELS AND NOT T_OWN_DISPLAY)
    # One at a time on the shared screen: its focus, keyboard state and
    # selections belong to whichever test is running.
    gtest_discover_tests(${name} ${discovery} PROPERTIES LABELS "${T_LABELS}" RESOURCE_LOCK x_display)
  else()
    gtest_discover_tests(${name} ${discovery} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
