tarvok_test(warmup_test ${CMAKE_CURRENT_LIST_DIR}/warmup_test.cpp)
