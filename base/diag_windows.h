// Diagnostics logs: plain-text lines in the diagnostics folder beside the installation.
// Every line opens its file, appends once and closes it; a line that can't be written is
// lost silently, the caller is never told.
#pragma once
#include <exception>
#include <string>
#include <string_view>

#include <fmt/printf.h>

namespace tarvok {

// The folder "tmp" in the parent of the executable's folder (relative "tmp" when the
// executable's path is unknown), created with its parents on every call; failures ignored.
std::string diagTmpDir();

// One line "MM-DD HH:MM:SS.mmm | text" in the main log "cv_diag.log".
void propsDiag(std::string_view text);
// The same line format in the command log "cv_cmd_diag.log".
void cmdDiag(std::string_view text);
// One line "HH:MM:SS.mmm main: text" in the main log; used by the tray and show-window traces.
void winDiagLine(std::string_view text);

// printf-style form of winDiagLine (the callers use printf verbs). A format that doesn't fit
// its values is logged as it stands rather than dropped.
template <class... Args>
void winDiag(const char* format, const Args&... args) {
    try {
        winDiagLine(fmt::sprintf(format, args...));
    } catch (const std::exception&) {
        winDiagLine(format);
    }
}

// Page method: the page's own traces, "FE " + text in the main log. Never fails.
void LogDiag(const std::string& text);

}  // namespace tarvok
