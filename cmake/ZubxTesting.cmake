# Unit-test helpers: every test binary links the real core library and the
# real Net-SNMP agent library, initialised in-process by tests/support, and
# the test seam that keeps the fixed definition paths off the host's files.
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(zubx_test_support OBJECT ${PROJECT_SOURCE_DIR}/tests/support/agent_fixture.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/support/udp_peer.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/support/fixed_files_seam.cpp)
target_include_directories(zubx_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zubx_test_support PUBLIC zubx_core GTest::gtest)

# zubx_add_unit_test(NAME source...): one binary; each test case runs in a
# process of its own, so module-wide state starts from zero for every case.
function(zubx_add_unit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zubx_test_support zubx_core GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS unit TIMEOUT 60)
endfunction()
