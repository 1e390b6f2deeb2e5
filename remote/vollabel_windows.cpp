/*
 * Changes a drive's volume label, first directly and, when rights are lacking, through an elevated
 * child process of the same program. renameDriveLabel() leads: it calls setVolumeLabelRaw(), and
 * only an access-denied error on a volume with a writable label goes on to
 * setVolumeLabelElevated(). Parent and child share a command line with the label in hex and a
 * result file in a temporary folder that the parent makes and removes. The child runs
 * setVolumeLabelRaw() too, so both ways have the same read-back check.
 */
#include "remote/vollabel_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/plain_files.h"
#include "base/text.h"
#include "base/quoted_text.h"
#include "remote/drives_windows.h"
#include "shell/elevate_windows.h"

namespace tarvok {

// Set on the cause in setVolumeLabelRaw() and looked for in renameDriveLabel(). It is the one
// signal that a retry with elevation makes sense, so no other failure may carry it.
const ErrorTag errVolumeAccessDeniedTag{"volumeAccessDenied"};

namespace {

// Three minutes, handed to the elevated start as its time limit.
constexpr std::chrono::milliseconds kElevatedWait{180'000};

// "C" becomes "C:\". The volume functions of Windows need the trailing backslash. The letter is
// expected to be normalised already.
std::string rootText(std::string_view letter) { return std::string(letter) + ":\\"; }

// No value means that the read failed, and the caller may still ask GetLastError() for the reason.
// A volume without a label is a success with an empty text.
std::optional<std::wstring> readVolumeLabel(const std::wstring& root) {
    wchar_t label[256] = {};
    if (!GetVolumeInformationW(root.c_str(), label, 256, nullptr, nullptr, nullptr, nullptr, 0)) return std::nullopt;
    return std::wstring(label);
}

// File systems may store a label in upper case (FAT does), so the read-back ignores letter case.
bool sameLabel(const std::wstring& a, const std::wstring& b) {
    // The lengths are passed, so two empty labels compare as equal and a removed label passes the
    // check. "Daten" and "DATEN" are equal too; the comparison is ordinal and does not depend on
    // the user's language.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Gives 16 hex digits from 8 bytes. If the random generator fails, the bytes come from the tick
// count mixed with the process id in the upper 32 bits. A name that is taken already is caught
// later, as CreateDirectoryW refuses an existing folder.
std::string randomSuffix() {
    unsigned char bytes[8] = {};
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        const auto t = GetTickCount64() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
        memcpy(bytes, &t, sizeof bytes);
    }
    return toHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The temporary folder of one elevated change; it and the result file go on every way out.
class ResultFolder {
public:
    Status create() {
        path_ = joinPath(tempDir(), "tarvok-vollabel" + randomSuffix());
        if (!CreateDirectoryW(toWide(path_).c_str(), nullptr)) {
            // The error code is read before anything else can change it. path_ is then emptied,
            // because the destructor deletes whatever path_ names and must not touch a folder that
            // this object did not create.
            Error cause(win32Message(GetLastError()));
            path_.clear();
            return fail(Error::wrap("创建临时目录失败：" + cause.message(), cause));
        }
        return {};
    }
    ~ResultFolder() {
        if (path_.empty()) return;
        // The file goes first, since RemoveDirectoryW removes only empty folders. Failures are
        // ignored: nobody is left to report them to.
        DeleteFileW(toWide(resultFile()).c_str());
        RemoveDirectoryW(toWide(path_).c_str());
    }
    const std::string& path() const { return path_; }
    std::string resultFile() const { return joinPath(path_, "result.txt"); }

private:
    std::string path_;
};

}  // namespace

Status setVolumeLabelRaw(std::string_view letter, std::string_view label) {
    const std::string root = rootText(letter);
    const std::wstring wroot = toWide(root);
    const std::wstring wanted = toWide(trimView(label));
    // An empty label removes the volume's label. It is passed as an empty text rather than as no
    // text: both make the same request of the file system, and Wine crashes on no text.
    SetLastError(0);
    if (!SetVolumeLabelW(wroot.c_str(), wanted.c_str())) {
        const DWORD code = GetLastError();
        // The code was set to 0 before the call, so a 0 here means that the system gave no reason,
        // and no misleading older error is shown.
        if (code == 0) return fail("设置 " + root + " 卷标失败");
        // Only ERROR_ACCESS_DENIED gets the tag; a write-protected disk, for example, fails
        // without it and causes no elevation.
        Error cause(win32Message(code), code == ERROR_ACCESS_DENIED ? &errVolumeAccessDeniedTag : nullptr);
        return fail(Error::wrap("设置 " + root + " 卷标失败：" + cause.message(), cause));
    }
    // Some systems (Wine among them) report success without changing what the volume reports.
    auto now = readVolumeLabel(wroot);
    if (!now) {
        Error cause(win32Message(GetLastError()));
        return fail(Error::wrap("设置 " + root + " 卷标后无法读回卷标：" + cause.message(), cause));
    }
    if (!sameLabel(*now, wanted))
        return fail("设置 " + root + " 卷标失败：系统报告成功，但卷标实际未改变（读回的卷标为「" + toUtf8(*now) + "」）");
    return {};
}

Status renameDriveLabel(LocalDrives& drives, std::string_view letterText, std::string_view label) {
    auto letter = normalizeDriveLetter(letterText);
    if (!letter) return fail(std::move(letter.error()));
    if (auto direct = setVolumeLabelRaw(*letter, label); !direct) {
        // Without the tag, or on a volume whose label cannot be written, the direct error is the
        // answer. Elevation is not tried where it could not help.
        if (!direct.error().is(errVolumeAccessDeniedTag) || !labelWritableVolume(*letter)) return direct;
        if (auto elevated = setVolumeLabelElevated(*letter, label); !elevated) return elevated;
    }
    // Reached after a direct or an elevated success alike. Without it the drive list could go on
    // showing the old label.
    drives.labelsChanged();
    return {};
}

Status setVolumeLabelElevated(std::string_view letter, std::string_view label) {
    return setVolumeLabelElevatedWith(exePath(), letter, label, shellExecuteRunAsWait);
}

Status setVolumeLabelElevatedWith(const std::string& program, std::string_view letterText, std::string_view label,
                                  const ElevatedStart& start) {
    const std::string letter(letterText);
    if (program.empty()) {
        Error cause(win32Message(ERROR_FILE_NOT_FOUND));
        return fail(Error::wrap("无法定位程序自身路径：" + cause.message(), cause));
    }
    // Declared before the steps that can fail, so its destructor clears up on each return below,
    // and only after the result has been read.
    ResultFolder folder;
    if (auto s = folder.create(); !s) return s;
    {
        // The parent creates the file itself, and CREATE_NEW fails if the name exists. The block
        // closes the handle before the child starts: it was opened without sharing, so the child
        // could not open the file otherwise.
        UniqueFile f(CreateFileW(toWide(folder.resultFile()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) {
            Error cause(win32Message(GetLastError()));
            return fail(Error::wrap("创建结果文件失败：" + cause.message(), cause));
        }
    }
    // The label travels as hex, so quotes, blanks and Chinese reach the child unchanged.
    const std::string hexLabel = label.empty() ? std::string("-") : toHex(label);
    const std::string parameters = "--set-vol-label " + letter + " " + hexLabel + " \"" + folder.resultFile() + "\"";
    cmdDiag("[vol] " + letter + ": 直写被拒(5) → UAC 提权重试 label=" + quotedEscaped(label));

    auto exitCode = start(program, parameters, folder.path(), kElevatedWait);
    if (!exitCode) {
        const Error& err = exitCode.error();
        cmdDiag("[vol] " + letter + ": 提权启动失败 err=" + err.message());
        // Declining the elevation prompt is the user's decision and gets its own message, apart
        // from a start that went wrong.
        if (err.is(errElevationCancelledTag)) return fail(Error::wrap("已取消：修改磁盘卷标需要管理员权限", err));
        return fail(Error::wrap("提权启动失败：" + err.message(), err));
    }
    // A result file that cannot be read counts as an empty text. That does not spoil a success,
    // since the exit code is judged first.
    auto bytes = readPlainFile(folder.resultFile());
    const std::string result = bytes ? trim(*bytes) : std::string();
    cmdDiag(fmt::format("[vol] {}: 提权子进程退出码={} 结果={}", letter, *exitCode, quotedEscaped(result)));
    return parseVolLabelResult(letter, *exitCode, result);
}

// The exit code decides and the text only explains a failure: with code 0 the text is not looked
// at. With code 1 and "ERR: abc", the first four characters are cut and the rest trimmed, so the
// message is "abc".
Status parseVolLabelResult(std::string_view letter, unsigned long exitCode, std::string_view resultText) {
    if (exitCode == 0) return {};
    if (resultText.starts_with("ERR:")) {
        std::string message = trim(resultText.substr(4));
        return fail(message.empty() ? std::string("提权写入卷标失败") : message);
    }
    // "OK" beside a non-zero exit code is a contradiction and is treated as a failure that names
    // the code.
    if (resultText == "OK") return fail(fmt::format("提权写入 {}: 卷标失败（退出码 {}）", letter, exitCode));
    return fail("提权进程未回传结果（可能被安全软件拦截）");
}

Result<std::string> volLabelFromHexArg(std::string_view arg) {
    // "-" is no hex digit, so it cannot be confused with an encoded label.
    if (arg == "-") return std::string();
    std::string label;
    if (!fromHex(arg, label)) return fail("卷标参数解码失败");
    return label;
}

int runSetVolumeLabelChild(const std::string& letterText, const std::string& hexLabel, const std::string& resultFile) {
    // The steps run inside one lambda so that each way out, early or late, ends in a single
    // outcome that is written to the result file. The letter is normalised again because the child
    // knows only its command line.
    Status outcome = [&]() -> Status {
        auto label = volLabelFromHexArg(hexLabel);
        if (!label) return fail(std::move(label.error()));
        auto letter = normalizeDriveLetter(letterText);
        if (!letter) return fail(std::move(letter.error()));
        return setVolumeLabelRaw(*letter, *label);
    }();
    // The child runs elevated on behalf of the user: it never writes through a planted link, and
    // a result it cannot write is left unwritten.
    (void)replacePlainFile(resultFile, outcome ? std::string("OK") : "ERR: " + outcome.error().message());
    // The exit code repeats the outcome, so the parent learns of success or failure even when the
    // result file could not be written.
    return outcome ? 0 : 1;
}

int setVolumeLabelRole(const std::vector<std::string>& args) {
    if (args.size() < 5) return 2;  // the role table answers such a start with its usage line first
    return runSetVolumeLabelChild(args[2], args[3], args[4]);
}

}  // namespace tarvok
