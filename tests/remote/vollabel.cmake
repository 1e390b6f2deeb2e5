tarvok_test(vollabel_test ${CMAKE_CURRENT_LIST_DIR}/vollabel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host_links.cpp)
# It changes the label of the prefix's C: drive (only ever C:; Z: is the host's root folder).
set_tests_properties(vollabel_test PROPERTIES RESOURCE_LOCK tarvok_volume_label)
