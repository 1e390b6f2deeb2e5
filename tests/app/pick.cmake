tarvok_test(pick_test ${CMAKE_CURRENT_LIST_DIR}/pick_test.cpp)
