/*
 * Builds the start from the environment; an unset variable leaves urlFile empty.
 */
#include "app/program_start.h"

#include "base/paths.h"

namespace tarvok {

ProgramStart readProgramStart() {
    ProgramStart start;
    start.urlFile = envVar("TARVOK_URL_FILE").value_or("");
    return start;
}

}  // namespace tarvok
