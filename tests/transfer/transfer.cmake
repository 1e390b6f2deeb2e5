tarvok_test(clipboard_test ${CMAKE_CURRENT_LIST_DIR}/clipboard_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp)
add_dependencies(clipboard_test clip_peer_fixture)
tarvok_test(dataobj_test ${CMAKE_CURRENT_LIST_DIR}/dataobj_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp)
add_dependencies(dataobj_test clip_peer_fixture)
tarvok_test(clip_import_test ${CMAKE_CURRENT_LIST_DIR}/clip_import_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/fs/op_events.cpp)
tarvok_test(dragout_test ${CMAKE_CURRENT_LIST_DIR}/dragout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clip_fixture.cpp)
add_dependencies(dragout_test clip_peer_fixture)
