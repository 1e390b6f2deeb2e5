# The application of the window shell: UI thread, windows, tray, single instance, page surface.
# The program's resources (icon 1) are linked in, as in the program, for the tray's icon.
tarvok_test(webshell_app_test ${CMAKE_CURRENT_LIST_DIR}/app_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/page_client.cpp
                  ${CMAKE_SOURCE_DIR}/app/tarvok.rc)
target_link_libraries(webshell_app_test PRIVATE winhttp)
add_dependencies(webshell_app_test instance_probe_fixture)
