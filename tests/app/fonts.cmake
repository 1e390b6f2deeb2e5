tarvok_test(fonts_test ${CMAKE_CURRENT_LIST_DIR}/fonts_test.cpp)
# It works on the prefix's real "settings.json" and the fonts folder beside the test program.
set_tests_properties(fonts_test PROPERTIES RESOURCE_LOCK tarvok_user_settings)
