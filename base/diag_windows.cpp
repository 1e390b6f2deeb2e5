#include "base/diag_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/files.h"
#include "base/paths.h"

namespace tarvok {

std::string diagTmpDir() {
    const std::string dir = exeDir();
    const std::string out = dir.empty() ? std::string("tmp") : cleanPath(joinPath(parentDir(dir), "tmp"));
    (void)createDirs(out);  // a read-only installation just loses its logs
    return out;
}

namespace {

std::string stampedLine(std::string_view text) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return fmt::format("{:02}-{:02} {:02}:{:02}:{:02}.{:03} | {}\n", t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                       t.wMilliseconds, text);
}

// appendFile writes the line in one locked append, so lines of several threads and of the
// helper children that share these files stay whole.
void appendLine(const char* file, const std::string& line) {
    (void)appendFile(joinPath(diagTmpDir(), file), line);
}

}  // namespace

// Logging must never take its caller down: even an allocation failure only loses the line.
void propsDiag(std::string_view text) {
    try {
        appendLine("cv_diag.log", stampedLine(text));
    } catch (...) {
    }
}

void cmdDiag(std::string_view text) {
    try {
        appendLine("cv_cmd_diag.log", stampedLine(text));
    } catch (...) {
    }
}

void winDiagLine(std::string_view text) {
    try {
        SYSTEMTIME t;
        GetLocalTime(&t);
        appendLine("cv_diag.log",
                   fmt::format("{:02}:{:02}:{:02}.{:03} main: {}\n", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, text));
    } catch (...) {
    }
}

void LogDiag(const std::string& text) {
    try {
        propsDiag("FE " + text);
    } catch (...) {
    }
}

}  // namespace tarvok
