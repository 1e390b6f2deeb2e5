# Writes the program's build stamp file (OUT): the time of this build as year, month, day, a
# hyphen, hours and minutes. The build runs it only when the program's other inputs changed.
string(TIMESTAMP stamp "%Y%m%d-%H%M")
file(WRITE ${OUT} "// Written by cmake/build_stamp.cmake at build time.\n#include \"app/build_info.h\"\n\nnamespace tarvok {\nconst char kLinkedBuildStamp[] = \"${stamp}\";\n}  // namespace tarvok\n")
