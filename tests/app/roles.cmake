tarvok_test(roles_test ${CMAKE_CURRENT_LIST_DIR}/roles_test.cpp)
