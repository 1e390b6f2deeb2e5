tarvok_test(diag_test ${CMAKE_CURRENT_LIST_DIR}/diag_test.cpp)
add_dependencies(diag_test logspam_fixture)
