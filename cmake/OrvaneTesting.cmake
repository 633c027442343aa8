find_package(GTest REQUIRED)
include(GoogleTest)

# orvane_test(NAME SOURCES a.cpp b.cpp LIBS lib... [LABELS core|desktop ...])
# Tests labelled "core" also run in the sanitizer pass.
function(orvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS core)
  endif()
  if("desktop" IN_LIST T_LABELS)
    # Desktop tests share one X server (and its keyboard state): one at a time.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}" RESOURCE_LOCK x_display)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
