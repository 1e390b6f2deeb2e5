# The main window's native behaviour on real windows of the window shell: placement, the subclass
# procedure with the outline resize, the notification-area icon and the system-wide hotkeys.
tarvok_test(window_test ${CMAKE_CURRENT_LIST_DIR}/winpos_test.cpp ${CMAKE_CURRENT_LIST_DIR}/outline_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hotkey_test.cpp ${CMAKE_CURRENT_LIST_DIR}/filedrop_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/page_client.cpp)
target_link_libraries(window_test PRIVATE winhttp)
add_dependencies(window_test hotkey_holder_fixture)
# It checks which window is in front, which a window shown by any other test program (all share
# one Wine desktop) can change: it runs alone.
set_tests_properties(window_test PROPERTIES RUN_SERIAL TRUE)
