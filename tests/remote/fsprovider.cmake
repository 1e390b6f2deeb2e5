# File-system providers against the test provider installed as a plug-in.
set(FIXFS_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/fixfs_plugin.cpp ${CMAKE_SOURCE_DIR}/tests/pluginhost/fake_timers.cpp)
tarvok_test(fsprovider_test ${CMAKE_CURRENT_LIST_DIR}/fsprovider_test.cpp ${FIXFS_SUPPORT})
tarvok_test(fslocations_test ${CMAKE_CURRENT_LIST_DIR}/fslocations_test.cpp ${FIXFS_SUPPORT})
tarvok_test(extfs_files_test ${CMAKE_CURRENT_LIST_DIR}/extfs_files_test.cpp ${CMAKE_SOURCE_DIR}/tests/fs/op_events.cpp
            ${CMAKE_CURRENT_LIST_DIR}/host_links.cpp ${FIXFS_SUPPORT})
foreach(t fsprovider_test fslocations_test extfs_files_test)
  add_dependencies(${t} fixfs_fixture)
  target_compile_definitions(${t} PRIVATE "FIXFS_EXE=\"Z:$<TARGET_FILE:fixfs_fixture>\"")
endforeach()
