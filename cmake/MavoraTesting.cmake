# mavora_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [FIXED_PORTS]
#                  [TIMEOUT <seconds>] [FILTER <gtest filter>] [SERIAL])
#
# One GoogleTest executable; every test case becomes a CTest test. The shared
# test main (tests/support) sets the headless SDL drivers and the media folder.
# FIXED_PORTS puts the tests under one resource lock, because the ports 1999,
# 2000, 8888 and 2888 exist once per machine. FILTER picks the test cases of
# the executable; SERIAL runs them with nothing beside them (for tests whose
# subject is a deadline a loaded machine would miss, such as a UDP reader that
# must keep up).
function(mavora_add_gtest name)
  cmake_parse_arguments(T "FIXED_PORTS;SERIAL" "TIMEOUT;FILTER" "SOURCES;LIBS" ${ARGN})
  if(NOT MAVORA_TESTS)
    return()
  endif()
  include(GoogleTest)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} mavora_testsupport)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_FIXED_PORTS)
    list(APPEND props RESOURCE_LOCK fixed_ports)
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  set(filter)
  if(T_FILTER)
    set(filter TEST_FILTER ${T_FILTER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests ${filter} PROPERTIES ${props})
endfunction()
