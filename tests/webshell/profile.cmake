# The preferences the page surface writes into its own browser profile (webshell/browser_profile.*).
tarvok_test(browser_profile_test FOLDER webshell ${CMAKE_CURRENT_LIST_DIR}/browser_profile_test.cpp)
