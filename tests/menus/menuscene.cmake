tarvok_test(menuscene_test ${CMAKE_CURRENT_LIST_DIR}/menuscene_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/ctxext/ctxext_registration.cpp
            ${CMAKE_SOURCE_DIR}/tests/shell/icon_test_support.cpp)
add_dependencies(menuscene_test ctxext_fixture iconres_fixtures)
# It writes verbs and handlers under the shared classes ("*", "Folder", ...) of both roots.
set_tests_properties(menuscene_test PROPERTIES RESOURCE_LOCK tarvok_user_classes)
