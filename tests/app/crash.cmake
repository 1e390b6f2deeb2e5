tarvok_test(crash_test ${CMAKE_CURRENT_LIST_DIR}/crash_test.cpp)
add_dependencies(crash_test crasher_fixture)
