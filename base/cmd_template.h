// Command templates: the registry's verb commands ("%1", "%L", "%V", "%W") and the open-with
// argument templates, filled with item paths. One left-to-right pass over the template: a value
// put in is never looked at again, so a file named "%1.txt" stays as it is, and every value is
// quoted for what reads the line. A program run directly reads it with the system's argument
// rules; a batch file is read by the command interpreter, which would also act on "&", "|", "^"
// and "%" inside a name: its values never appear in the line, they go into the child's
// environment and the line names them, so the interpreter puts them in once, already quoted.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok {

// An item's path or name that is to stand in a command line: refused, with a message naming it,
// when it holds a double quote, a line break or a NUL. Windows never has them in file names, but
// a host file system under Wine does, and no quoting carries them through every reader of a line
// (cmd.exe ends a quoted part at any double quote, whatever escapes it). Every start that puts an
// item into a line checks it first: the template filler below, batch files, Send To targets.
Status checkCommandLineValue(std::string_view value);

enum class TemplateStyle {
    // Verb commands: "%1", "%L", "%V" stand for the item path, "%W" for its folder, each written
    // bare, in double quotes or in apostrophes (letter case counts); "%*" is dropped.
    Verb,
    // Open-with arguments: "%1", "%L", "%l", "%V", "%v", "%u", "%U" stand for all item paths, each
    // quoted, joined by blanks; "%*" is dropped (runs of blanks then fold to one); when none of the
    // placeholders is there the paths are appended after a blank.
    OpenWith,
};

enum class TemplateTarget {
    Process,  // the line goes to CreateProcessW for a program
    Batch,    // the line is read by cmd.exe (the program is a ".bat" or ".cmd" file)
};

struct TemplateValues {
    std::vector<std::string> paths;  // Verb uses the first
    std::string dir;                 // "%W"
};

// What the template became: the argument text, and the environment entries the text names (only
// for the Batch target).
struct FilledArgs {
    std::string text;
    std::vector<std::pair<std::string, std::string>> env;
};

// Fills an argument template. The Batch target refuses values holding a double quote, a line
// break or a NUL, which no quoting can carry through the interpreter.
Result<FilledArgs> fillTemplateArgs(std::string_view argTemplate, const TemplateValues& values, TemplateStyle style,
                                    TemplateTarget target);

// The target that runs `program`: Batch for ".bat" and ".cmd" files (any case), else Process.
TemplateTarget templateTargetFor(std::string_view program);

// A whole start: what CreateProcessW gets (the application path, the command line, and the
// entries to add to the child's environment). Programs (double quotes around them are dropped)
// are written quoted when they hold blanks; a batch file runs through the interpreter by its full
// System32 path, with its own path passed the same way as the values.
struct TemplateCommand {
    std::string application;  // empty: the first token of the command line names the program
    std::string commandLine;
    std::vector<std::pair<std::string, std::string>> env;
};
Result<TemplateCommand> commandFromTemplate(std::string_view program, std::string_view argTemplate,
                                            const TemplateValues& values, TemplateStyle style);

// A start of `program` with a list of arguments, each of which the program is to read as one
// argument exactly as given (the argument vectors of plug-in actions). A program is named as the
// application and gets each value quoted by the system's splitting rules; any text passes. A
// batch file runs through the interpreter as above, every value (its own path too) through the
// environment; values holding a double quote, a line break or a NUL are refused there.
Result<TemplateCommand> commandFromArgList(std::string_view program, const std::vector<std::string>& args);

}  // namespace tarvok
