tarvok_test(comattrib_test ${CMAKE_CURRENT_LIST_DIR}/comattrib_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/ctxext/ctxext_registration.cpp
            ${CMAKE_SOURCE_DIR}/tests/shell/icon_test_support.cpp)
add_dependencies(comattrib_test ctxext_fixture)
