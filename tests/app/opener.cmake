tarvok_test(opener_test ${CMAKE_CURRENT_LIST_DIR}/opener_test.cpp)
# It registers under the current user's Directory, Drive and This PC classes, which the menu
# tests list, and stores its scopes in the real "settings.json".
set_tests_properties(opener_test PROPERTIES RESOURCE_LOCK "tarvok_user_settings;tarvok_user_classes")
