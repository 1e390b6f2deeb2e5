# Portable devices: the pure pieces, and the rest against the device-folder fixture (devfolder.dll),
# registered under This PC of the test prefix and backed by a scratch folder.
tarvok_test(mtp_paths_test FOLDER transfer ${CMAKE_CURRENT_LIST_DIR}/mtp_paths_test.cpp)
set(TARVOK_DEVICE_BED ${CMAKE_CURRENT_LIST_DIR}/device_bed.cpp ${CMAKE_SOURCE_DIR}/tests/fixtures/devfolder/devfolder_registration.cpp)
foreach(t device_shell_test device_fileops_test device_cache_test)
  tarvok_test(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp ${TARVOK_DEVICE_BED} ${CMAKE_SOURCE_DIR}/tests/fs/op_events.cpp)
  add_dependencies(${t} devfolder_fixture)
endforeach()
# Each registers devices of its own under This PC of the one test prefix and removes them again.
# A listing of This PC made while another program removes an entry there can miss an entry that
# stays (seen under load): never at the same time.
set_tests_properties(device_shell_test device_fileops_test device_cache_test PROPERTIES RESOURCE_LOCK tarvok_this_pc)
