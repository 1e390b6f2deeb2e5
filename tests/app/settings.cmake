tarvok_test(settings_test ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp)
# It works on the prefix's real "settings.json" and Run value: tests of other processes that
# touch them take the same lock, so ctest never runs them side by side.
set_tests_properties(settings_test PROPERTIES RESOURCE_LOCK tarvok_user_settings)
