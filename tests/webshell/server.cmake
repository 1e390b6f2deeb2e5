# The page server: real loopback HTTP against a real PageServer (webshell/page_server.*).
tarvok_test(page_server_test FOLDER webshell ${CMAKE_CURRENT_LIST_DIR}/page_server_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/raw_http.cpp)
