// Small command-line helpers shared by the menus, open-with, send-to and the launchers:
// environment references, program and argument splitting, and GUID texts.
#pragma once
#include <guiddef.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvok {

// Expands %NAME% references with the system's rule (undefined names stay as written). A text
// without "%" comes back unchanged, and so does one whose expansion does not fit a buffer of
// twice its byte length plus 64 UTF-16 units.
std::string expandWinEnv(std::string_view text);

// The line trimmed and cut at the first blank outside double quotes (a quote toggles; tabs don't
// cut): the program keeps its quotes; both parts are trimmed. No such blank: all of it is the program.
struct ProgramAndArgs {
    std::string program;
    std::string args;
};
ProgramAndArgs splitCommandLine(std::string_view line);

// Arguments cut at blanks and tabs outside double quotes; every quote toggles and is dropped;
// a backslash is an ordinary character; empty arguments are never produced.
std::vector<std::string> tokenizeArgs(std::string_view text);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with or without braces, any letter case, blanks
// around ignored; a group may be shorter than its width and text after the last group is ignored.
std::optional<GUID> parseGUIDString(std::string_view text);

}  // namespace tarvok
