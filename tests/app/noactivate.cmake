# Activation control on real windows: the foreground calls made, the style installed and lifted.
tarvok_test(noactivate_test ${CMAKE_CURRENT_LIST_DIR}/noactivate_test.cpp)
