tarvok_test(hangwatch_test ${CMAKE_CURRENT_LIST_DIR}/hangwatch_test.cpp)
