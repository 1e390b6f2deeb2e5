tarvok_test(session_test ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp)
# The page methods work on the prefix's real "session.json" and "favourite-tabs.json".
set_tests_properties(session_test PROPERTIES RESOURCE_LOCK tarvok_user_settings)
