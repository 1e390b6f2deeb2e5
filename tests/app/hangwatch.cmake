tarvok_test(hangwatch_test ${CMAKE_CURRENT_LIST_DIR}/hangwatch_test.cpp)
# One case starts the user-facing program, which is single per user.
set_tests_properties(hangwatch_test PROPERTIES RESOURCE_LOCK tarvok_user_instance)
