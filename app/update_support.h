// Small pieces the program's self-update and the plug-in updater share: the writability test of
// a folder, the update log, and the decoder of the helpers' hex arguments.
#pragma once
#include <exception>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "base/error.h"

namespace tarvok {

// Creates ".tarvok-wtest-" + random characters in `folder`, closes and deletes it; true when that worked.
bool exeDirWritable(const std::string& folder);

// One line "MM-DD HH:MM:SS.mmm | text" in "tarvok-update.log" of the temporary folder, and
// "[update] " + text in the command log.
void updLogLine(std::string_view text);

// printf-style form of updLogLine. A format that doesn't fit its values is logged as it stands.
template <class... Args>
void updLogf(const char* format, const Args&... args) {
    try {
        updLogLine(fmt::sprintf(format, args...));
    } catch (const std::exception&) {
        updLogLine(format);
    }
}

// The text of a hex argument (lower or upper case digits of its UTF-8 bytes). Fails with the
// decoder's error on a text that isn't hex, and with "空参数" when the result is empty.
Result<std::string> updUnhexArg(std::string_view hex);

// The path of the update log.
std::string updateLogPath();

}  // namespace tarvok
