tarvok_test(settings_test ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp)
