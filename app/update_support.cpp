/*
 * Tests a folder by really creating a file in it, writes update log lines to a file and the
 * command log, and decodes hex arguments, with no state kept between calls.
 */
#include "app/update_support.h"

#include <winsock2.h>
#include <windows.h>

#include "base/diag_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "webshell/page_server_support.h"

namespace tarvok {

bool exeDirWritable(const std::string& folder) {
    if (folder.empty()) return false;
    auto token = webshell::randomHex128();
    if (!token) return false;
    const std::wstring probe = toWide(joinPath(folder, ".tarvok-wtest-" + token->substr(0, 16)));
    // CREATE_NEW fails on an existing name, so no file already there is opened or deleted. With
    // share mode 0 the handle must be closed before DeleteFileW can succeed.
    UniqueFile probeFile(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!probeFile) return false;
    probeFile.reset();
    return DeleteFileW(probe.c_str()) != 0;
}

std::string updateLogPath() { return joinPath(tempDir(), "tarvok-update.log"); }

void updLogLine(std::string_view text) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    (void)appendFile(updateLogPath(), fmt::format("{:02}-{:02} {:02}:{:02}:{:02}.{:03} | {}\n", t.wMonth, t.wDay,
                                                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, text));
    cmdDiag("[update] " + std::string(text));
}

Result<std::string> updUnhexArg(std::string_view hex) {
    std::string out;
    if (!fromHex(hex, out)) return fail("hex 解码失败: " + std::string(hex.substr(0, 64)));
    // Empty input decodes without error, so it is turned away here.
    if (out.empty()) return fail("空参数");
    return out;
}

}  // namespace tarvok
