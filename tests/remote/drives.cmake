tarvok_test(drives_test ${CMAKE_CURRENT_LIST_DIR}/drives_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/host_script.cpp)
