tarvok_test(webdav_client_test ${CMAKE_CURRENT_LIST_DIR}/webdav_client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/script_server.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/host_script.cpp)
target_compile_definitions(webdav_client_test PRIVATE WEBDAV_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/webdav_server.sh")
