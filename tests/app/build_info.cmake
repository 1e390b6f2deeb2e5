tarvok_test(build_info_test FOLDER app ${CMAKE_CURRENT_LIST_DIR}/build_info_test.cpp)
