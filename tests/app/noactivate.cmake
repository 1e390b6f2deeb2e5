# Activation control on real windows: the foreground calls made, the style installed and lifted,
# the activation handed back when a started program ends.
tarvok_test(noactivate_test ${CMAKE_CURRENT_LIST_DIR}/noactivate_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/argdump/argdump_capture.cpp)
add_dependencies(noactivate_test argdump_fixtures)
# It checks which window is in front: alone, as no other test program may show a window meanwhile.
set_tests_properties(noactivate_test PROPERTIES RUN_SERIAL TRUE)
