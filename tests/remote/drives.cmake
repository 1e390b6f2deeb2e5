tarvok_test(drives_test ${CMAKE_CURRENT_LIST_DIR}/drives_test.cpp)
