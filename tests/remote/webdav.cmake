set(WEBDAV_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/apache_env.cpp ${CMAKE_CURRENT_LIST_DIR}/loopback_listener.cpp ${CMAKE_SOURCE_DIR}/tests/support/host_script.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/trusted_roots.cpp)
tarvok_test(webdav_client_test ${CMAKE_CURRENT_LIST_DIR}/webdav_client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/script_server.cpp
            ${WEBDAV_TEST_SUPPORT})
tarvok_test(webdav_files_test ${CMAKE_CURRENT_LIST_DIR}/webdav_files_test.cpp ${CMAKE_CURRENT_LIST_DIR}/webdav_transfer_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/webdav_faults_test.cpp ${CMAKE_CURRENT_LIST_DIR}/webdav_files_fixture.cpp
            ${CMAKE_CURRENT_LIST_DIR}/script_server.cpp ${CMAKE_CURRENT_LIST_DIR}/fault_proxy.cpp
            ${CMAKE_SOURCE_DIR}/tests/fs/op_events.cpp ${CMAKE_SOURCE_DIR}/tests/fs/browse_fixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/fs/full_volume.cpp ${WEBDAV_TEST_SUPPORT})
foreach(t webdav_client_test webdav_files_test)
  target_compile_definitions(${t} PRIVATE WEBDAV_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/webdav_server.sh"
                             CERTS_SCRIPT="${CMAKE_SOURCE_DIR}/tests/app/update_server.sh")
endforeach()
