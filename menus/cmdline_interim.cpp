/*
 * Splits a command line and starts its program elevated through the shell's "runas" verb.
 */
#include "menus/cmdline_interim.h"

#include <winsock2.h>
#include <windows.h>

#include "base/cmdline_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/openpath_windows.h"

namespace tarvok {

Status interimRunElevated(const std::string& line, const std::string& workDir) {
    auto [program, args] = splitCommandLine(line);
    // The length test spares a lone quote, which is both first and last character.
    if (program.size() >= 2 && program.front() == '"' && program.back() == '"') program = program.substr(1, program.size() - 2);
    auto r = shellExecuteMaskEx("runas", program, args, workDir, kMaskFlagNoUi);
    if (!r) return fail(r.error());
    return {};
}

}  // namespace tarvok
