tarvok_test(guard_test ${CMAKE_CURRENT_LIST_DIR}/guard_test.cpp)
add_dependencies(guard_test crasher_fixture)
