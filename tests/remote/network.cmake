tarvok_test(netscan_test FOLDER remote ${CMAKE_CURRENT_LIST_DIR}/netscan_test.cpp)
tarvok_test(netchild_test ${CMAKE_CURRENT_LIST_DIR}/netchild_test.cpp)
target_link_libraries(netchild_test PRIVATE tarvok_standins)  # the stand-in provider, also in this process
# The network drive letters it maps are remembered in the prefix's "Network" key.
set_tests_properties(netchild_test PROPERTIES RESOURCE_LOCK tarvok_network_drives)

# The scan for real runs only inside network namespaces of its own, with a Wine environment
# started there (tests/netns/netns_run.sh); where namespaces cannot be made it is skipped.
add_executable(netns_test ${CMAKE_CURRENT_LIST_DIR}/netns_test.cpp)
target_link_libraries(netns_test PRIVATE tarvok_test_wiring tarvok_test_support tarvok_app GTest::gtest_main)
target_precompile_headers(netns_test REUSE_FROM tarvok_test_support)
add_test(NAME netns_test COMMAND bash ${CMAKE_SOURCE_DIR}/tests/netns/netns_run.sh --wine-exe $<TARGET_FILE:netns_test>)
set_tests_properties(netns_test PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
