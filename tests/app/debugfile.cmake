# The program's separate debug file read back after a crash, and the images checked for debug
# information and size.
foreach(tool objdump nm addr2line)
  string(TOUPPER ${tool} var)
  find_program(TARVOK_${var} ${TOOLCHAIN_PREFIX}-${tool} REQUIRED)
endforeach()
tarvok_test(debugfile_test ${CMAKE_CURRENT_LIST_DIR}/debugfile_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/host_script.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/ctxext/ctxext_registration.cpp)
add_dependencies(debugfile_test ctxext_fixture)
target_link_libraries(debugfile_test PRIVATE psapi)
target_compile_definitions(debugfile_test PRIVATE TOOL_OBJDUMP="${TARVOK_OBJDUMP}" TOOL_NM="${TARVOK_NM}"
                           TOOL_ADDR2LINE="${TARVOK_ADDR2LINE}")
add_test(NAME image_check COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/image_check.sh ${TARVOK_OBJDUMP} $<TARGET_FILE:Tarvok>
         ${CMAKE_BINARY_DIR}/bin)
