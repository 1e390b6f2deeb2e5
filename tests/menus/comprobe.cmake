tarvok_test(comprobe_test ${CMAKE_CURRENT_LIST_DIR}/comprobe_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/ctxext/ctxext_registration.cpp)
add_dependencies(comprobe_test ctxext_fixture)
tarvok_test(comcache_test ${CMAKE_CURRENT_LIST_DIR}/comcache_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/ctxext/ctxext_registration.cpp)
add_dependencies(comcache_test ctxext_fixture)
