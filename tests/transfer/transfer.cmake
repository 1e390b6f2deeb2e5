tarvok_test(clipboard_test FOLDER transfer ${CMAKE_CURRENT_LIST_DIR}/clipboard_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/devfolder/devfolder_registration.cpp)
add_dependencies(clipboard_test clip_peer_fixture devfolder_fixture)
tarvok_test(dataobj_test FOLDER transfer ${CMAKE_CURRENT_LIST_DIR}/dataobj_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp)
add_dependencies(dataobj_test clip_peer_fixture)
tarvok_test(clip_import_test ${CMAKE_CURRENT_LIST_DIR}/clip_import_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/fs/op_events.cpp)
add_dependencies(clip_import_test faulty_source_fixture)
tarvok_test(dragout_test ${CMAKE_CURRENT_LIST_DIR}/dragout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/fs/op_events.cpp)
add_dependencies(dragout_test clip_peer_fixture)
# They all use the one system clipboard of the test display: never at the same time.
set_tests_properties(clipboard_test dataobj_test clip_import_test dragout_test PROPERTIES RESOURCE_LOCK tarvok_system_clipboard)
# The clipboard test registers a device under This PC as well (see devices.cmake).
set_tests_properties(clipboard_test PROPERTIES RESOURCE_LOCK "tarvok_system_clipboard;tarvok_this_pc")
# It checks which window is in front: alone, as no other test program may show a window meanwhile.
set_tests_properties(dragout_test PROPERTIES RUN_SERIAL TRUE)
