# Writes the program's build stamp file (OUT): the time of this build as year, month, day, a
# hyphen, hours and minutes. The file changes only when the stamp does.
string(TIMESTAMP stamp "%Y%m%d-%H%M")
file(WRITE ${OUT}.tmp "// Written by cmake/build_stamp.cmake at build time.\n#include \"app/build_info.h\"\n\nnamespace {\nconst bool stampSet = (tarvok::setBuildStamp(\"${stamp}\"), true);\n}  // namespace\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
