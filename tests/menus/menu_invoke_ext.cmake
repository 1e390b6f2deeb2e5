tarvok_test(menu_invoke_ext_test ${CMAKE_CURRENT_LIST_DIR}/menu_invoke_ext_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/ctxext/ctxext_registration.cpp)
add_dependencies(menu_invoke_ext_test ctxext_fixture)
