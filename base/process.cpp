/*
 * Quotes arguments one by one and joins them, so that splitting the line again gives back the same
 * list.
 */
#include "base/process.h"

namespace tarvok {

std::string quoteArg(std::string_view arg) {
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    return quoteArgAlways(arg);
}

std::string quoteArgAlways(std::string_view arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        // Backslashes are held back because their meaning depends on what follows. Before a quote,
        // one becomes three; before other characters it stays one.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');  // doubled before the closing quote
    out.push_back('"');
    return out;
}

std::string buildCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out.push_back(' ');
        out += quoteArg(args[i]);
    }
    return out;
}

}  // namespace tarvok
