# The file-operation window on real windows of the window shell, with a clock the test drives.
tarvok_test(opwin_test ${CMAKE_CURRENT_LIST_DIR}/opwin_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/page_client.cpp)
target_link_libraries(opwin_test PRIVATE winhttp)
