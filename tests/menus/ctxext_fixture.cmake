tarvok_test(ctxext_fixture_test ${CMAKE_CURRENT_LIST_DIR}/ctxext_fixture_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/ctxext/ctxext_registration.cpp)
add_dependencies(ctxext_fixture_test ctxext_fixture)
