tarvok_test(update_test ${CMAKE_CURRENT_LIST_DIR}/update_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/host_script.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/trusted_roots.cpp ${CMAKE_SOURCE_DIR}/tests/support/local_https_server.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/raw_http.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/argdump/argdump_capture.cpp)
add_dependencies(update_test argdump_fixtures)
target_compile_definitions(update_test PRIVATE LOCAL_HTTPS_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/update_server.sh")
set_tests_properties(update_test PROPERTIES RESOURCE_LOCK tarvok_trusted_roots)
