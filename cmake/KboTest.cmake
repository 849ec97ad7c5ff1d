# kbo_test(<name> LABEL <label> SOURCES <files...> LIBS <libs...>)
# One GoogleTest program; each of its tests becomes a CTest test carrying the
# label, discovered when the tests run so a sanitizer build lists them too.
# Its main (tests/support) pins TZ and the locale.
function(kbo_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest kbo_test_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()
