/*
 * Lists, maps and disconnects the current user's network drives. A page call enters through
 * NetworkDrives, which checks the input and starts a child; the child's role function runs
 * mapNetworkDrive or disconnectNetworkDrive on a NetworkProvider, and its exit code and error line
 * come back through finishDriveChild as a Status. Listing takes another path: it joins the
 * registry's letters with those Windows reports as remote, then fills in what the prober learned.
 * After a success the drivesChanged callback runs, and exeMu_ guards the child's path, which may
 * be replaced between calls.
 */
#include "remote/netdrives_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/console.h"
#include "base/diag_windows.h"
#include "base/duration.h"
#include "base/paths.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "remote/netprovider_windows.h"

namespace tarvok {

namespace {

using Clock = std::chrono::steady_clock;

// Both texts serve the check in NetworkDrives::map and the one in mapNetworkDrive, so the wording
// is the same whichever side refuses.
constexpr char kNotUNC[] = "网络文件夹必须是 \\\\服务器\\共享 形式";
constexpr char kNoShare[] = "网络文件夹必须包含共享名（形如 \\\\服务器\\共享）";
constexpr char kMapChildUnavailable[] = "映射子进程无法启动";
// The mapping record travels on the child's standard input; nothing near this size is a record.
constexpr size_t kRecordLimit = 1 << 20;

// Measured on the steady clock, so a change of the system time cannot distort a logged duration.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::string flag(bool b) { return b ? "true" : "false"; }

// GetDriveTypeW expects a root with its trailing backslash: 'Z' gives "Z:\".
std::string rootOf(char letter) { return std::string(1, letter) + ":\\"; }

// The child's error line, or a text that names how it ended when it printed none.
std::string childErrorText(const HelperChildEnd& end, const char* what) {
    // The role functions end their message with a newline, which the trim takes off again.
    std::string text = trim(end.err);
    if (!text.empty()) return text;
    return fmt::format("{}异常退出（退出码 {}）", what, end.exitCode);
}

// What names one map or disconnect child in its log lines and messages.
struct DriveChildTexts {
    const char* tag;       // "[map]"
    const char* verb;      // "映射"
    const char* child;     // "映射子进程"
    std::string letter;
    const char* timeoutCause;
};

// Waits for a map or disconnect child and judges its end: killed at its limit, done, or failed
// with its error line.
Status finishDriveChild(HelperChild& child, std::chrono::milliseconds limit, Clock::time_point start,
                        const DriveChildTexts& t) {
    // The timeout is judged before the exit code, because a child killed at its limit has reached
    // no verdict of its own.
    const HelperChildEnd end = child.finish(limit);
    if (end.timedOut) {
        const std::string span = formatDuration(limit);
        cmdDiag(fmt::format("{} {}: 子进程超时({}) → 已杀", t.tag, t.letter, span));
        return fail(fmt::format("{} {}: 超时（{} 内无响应，{}）", t.verb, t.letter, span, t.timeoutCause));
    }
    if (end.exitCode == 0) {
        cmdDiag(fmt::format("{} {}: 子进程{}成功 耗时={}", t.tag, t.letter, t.verb, formatDuration(since(start))));
        return {};
    }
    // The child's own line is handed on unchanged, so what a role function writes to standard
    // error is what the caller of map or disconnect gets to read.
    const std::string text = childErrorText(end, t.child);
    cmdDiag(fmt::format("{} {}: 子进程失败 耗时={} {}", t.tag, t.letter, formatDuration(since(start)), text));
    return fail(text);
}

// "\\srv\data\\" becomes "\\srv\data"; a text of nothing but backslashes becomes empty.
std::string stripTrailingBackslashes(std::string s) {
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

}  // namespace

// ---- letters and folders -------------------------------------------------------------------

std::string registryMappedLetters() {
    std::string letters;
    // Windows keeps each remembered mapping as a sub-key named by its letter. A key that cannot be
    // opened counts as no mappings, not as an error.
    UniqueHKey key = regOpen(HKEY_CURRENT_USER, L"Network", KEY_ENUMERATE_SUB_KEYS);
    if (!key) return letters;
    // The range test also makes the narrowing to char lossless; longer names and lower-case ones
    // are passed over.
    for (const auto& name : regSubKeyNames(key.get()))
        if (name.size() == 1 && name[0] >= L'A' && name[0] <= L'Z') letters.push_back(static_cast<char>(name[0]));
    std::sort(letters.begin(), letters.end());
    return letters;
}

std::vector<std::string> availableDriveLetters() {
    std::vector<std::string> out;
    // Runs downwards, so the first entry is the highest free letter. The loop ends when the char
    // steps from 'A' to the character before it.
    for (char letter = 'Z'; letter >= 'A'; --letter)
        if (GetDriveTypeW(toWide(rootOf(letter)).c_str()) == DRIVE_NO_ROOT_DIR) out.emplace_back(1, letter);
    return out;
}

// Judges the shape alone: "\\srv" passes although it names no share, so callers that need one must
// also ask uncShareRoot.
bool isUNCPath(std::string_view text) {
    const std::string_view t = trimView(text);
    // The length test must come first, since the next line reads the third character.
    if (t.size() < 3 || !t.starts_with("\\\\")) return false;
    // Refuses the "\\?\" and "\\.\" prefixes, which lead to local paths and devices and not to a
    // server.
    if (t[2] == '?' || t[2] == '.') return false;
    return t.find('/') == std::string_view::npos;
}

std::string uncShareRoot(std::string_view text) {
    if (!isUNCPath(text)) return {};
    const std::string_view rest = trimView(text).substr(2);
    // For "\\srv\data\2024" the rest is "srv\data\2024" and the cut is 3: server "srv", share
    // "data", result "\\srv\data". "\\srv" has no cut and "\\srv\" an empty share, so both give an
    // empty text.
    const size_t cut = rest.find('\\');
    if (cut == std::string_view::npos) return {};
    const std::string_view server = rest.substr(0, cut);
    std::string_view share = rest.substr(cut + 1);
    // Without a deeper folder find returns npos, and substr then keeps the whole share name.
    share = share.substr(0, share.find('\\'));
    if (server.empty() || share.empty()) return {};
    return "\\\\" + std::string(server) + "\\" + std::string(share);
}

std::string mapErrText(unsigned long code) {
    switch (code) {
        case 5: return "拒绝访问（对方要求凭据，或该账户无权限）";
        case 53: return "找不到网络路径（检查服务器名与网络连通性）";
        case 67: return "找不到网络名（共享不存在或已被删除）";
        case 85: return "该驱动器号已被占用，请换一个";
        case 86: return "密码不正确";
        // Windows allows one user one set of credentials per server at a time, so this can appear
        // even when the new user name and password are right.
        case 1219: return "已用其它凭据连接过该服务器：请先断开已有连接，或改用「使用其他凭据连接」";
        case 1326: return "用户名或密码不正确";
        case 1327: return "该账户不允许空密码或受登录时间限制";
        case 2250: return "该盘符当前没有连接";
        default: return win32Message(code);
    }
}

// ---- the work itself -----------------------------------------------------------------------

Status mapNetworkDrive(NetworkProvider& provider, std::string_view letterText, std::string_view remoteText,
                       const std::string& user, const std::string& password, bool persistent) {
    // Trimmed first, so that a backslash followed by blanks is really the last character when the
    // trailing ones are stripped.
    const std::string remote = trim(remoteText);
    if (!isUNCPath(remote)) return fail(kNotUNC);
    const std::string shareRoot = uncShareRoot(stripTrailingBackslashes(remote));
    if (shareRoot.empty()) return fail(kNoShare);
    auto letter = normalizeDriveLetter(letterText);
    if (!letter) return fail(std::move(letter.error()));

    const auto start = Clock::now();
    // CONNECT_UPDATE_PROFILE makes Windows remember the mapping and restore it at logon; with 0 it
    // is not remembered.
    const unsigned long ret = provider.addConnection(*letter + ":", shareRoot, user, password,
                                                     persistent ? CONNECT_UPDATE_PROFILE : 0);
    // Logs that a user name was given, not the name itself, and leaves the password out.
    cmdDiag(fmt::format("[map] {}: → {} ret={} 耗时={} 持久={} 自定义凭据={}", *letter, shareRoot, ret,
                        formatDuration(since(start)), flag(persistent), flag(!user.empty())));
    if (ret != 0) return fail(fmt::format("映射 {}: 失败：{}", *letter, mapErrText(ret)));
    // A zero return is not taken as proof: the letter must also show up as a remote volume before
    // the child reports success.
    if (!provider.isRemoteRoot(*letter + ":")) return fail(fmt::format("映射 {}: 未生效：系统中未出现该网络盘符", *letter));
    return {};
}

Status disconnectNetworkDrive(NetworkProvider& provider, std::string_view letterText) {
    auto letter = normalizeDriveLetter(letterText);
    if (!letter) return fail(std::move(letter.error()));
    const std::string name = *letter + ":";
    const auto start = Clock::now();
    // The profile flag also drops the remembered mapping, so Windows does not bring the letter
    // back at the next logon.
    const unsigned long ret = provider.cancelConnection(name, CONNECT_UPDATE_PROFILE, true);  // open files don't hold it
    cmdDiag(fmt::format("[disc] {} WNetCancelConnection2W ret={} 耗时={}", name, ret, formatDuration(since(start))));
    if (ret != 0) return fail(fmt::format("断开 {} 失败：{}", name, win32Message(ret)));
    // Clears what may be left of the letter's key. Its result is not examined; the registry is
    // read again below instead.
    RegDeleteTreeW(HKEY_CURRENT_USER, toWide("Network\\" + *letter).c_str());
    const bool stillRemote = provider.isRemoteRoot(name);
    const std::string stillMappedTo = registryRemotePath((*letter)[0]);
    cmdDiag(fmt::format("[disc] {} 后置校验 仍为远程卷={} 注册表映射仍在={}", name, flag(stillRemote),
                        flag(!stillMappedTo.empty())));
    // Failure needs both signs, a remote volume and a registry path. One alone is recorded in the
    // log line above and still counts as disconnected.
    if (stillRemote && !stillMappedTo.empty())
        return fail(fmt::format("断开 {} 未生效：盘符仍映射到 {}", name, stillMappedTo));
    return {};
}

// ---- the children --------------------------------------------------------------------------

int mapDriveRole(const std::vector<std::string>& args, NetworkProvider& provider) {
    if (args.size() < 4) return 2;  // the role table answers such a start with its usage line first
    // The lambda lets each check return early while a single place below turns the outcome into an
    // exit code and an error line.
    Status outcome = [&]() -> Status {
        // The record comes on standard input only: a path here would let whoever starts the child
        // have it read (and, as the record is consumed, remove) a file of their choosing.
        if (args[3] != "-") return fail("凭据文件读取失败：映射记录只从标准输入读取（参数应为 -）");
        const std::string text = readStdinAll(kRecordLimit);
        if (trimView(text).empty()) return fail("凭据文件读取失败：标准输入没有映射记录");
        // With false as the last argument the parser does not throw on malformed text; it returns
        // a discarded value, which the object test then refuses.
        const auto record = nlohmann::json::parse(text, nullptr, false);
        if (!record.is_object()) return fail("凭据文件解析失败");
        // A missing key or one of another type reads as empty. An empty "remote" is then refused
        // by mapNetworkDrive, while an empty "user" means no credentials of one's own.
        auto textOf = [&](const char* key) {
            auto it = record.find(key);
            return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto it = record.find("persistent");
        // Anything but a JSON true, including a missing key or the text "true", means not
        // persistent.
        const bool persistent = it != record.end() && it->is_boolean() && it->get<bool>();
        return mapNetworkDrive(provider, args[2], textOf("remote"), textOf("user"), textOf("pass"), persistent);
    }();
    if (outcome) return 0;
    // The parent reads this line through childErrorText and shows it as the reason.
    writeStderr(outcome.error().message() + "\n");
    return 1;
}

int disconnectDriveRole(const std::vector<std::string>& args, NetworkProvider& provider) {
    if (args.size() < 3) return 2;
    if (auto s = disconnectNetworkDrive(provider, args[2]); !s) {
        writeStderr(s.error().message() + "\n");
        return 1;
    }
    return 0;
}

// ---- the page's side -----------------------------------------------------------------------

NetworkDrives::NetworkDrives(Options options)
    : options_(std::move(options)),
      prober_(options_.probe ? options_.probe : DriveProber::Probe(probeDrive), options_.probeWithin) {
    // Filled in here so that disconnect can dereference the fallback without a test. The prober
    // above is built from options_, so options_ must stay declared before prober_ in the class.
    if (!options_.fallback) options_.fallback = systemNetworkProvider();
}

// Returns a copy taken under the lock, so a setChildExe during a start cannot change the path in
// use.
std::string NetworkDrives::childExe() const {
    std::lock_guard lock(exeMu_);
    return options_.exe.empty() ? exePath() : options_.exe;
}

// Runs the callback on the calling thread before the status is returned, and not at all after a
// failure.
Status NetworkDrives::changedOnSuccess(Status done) const {
    if (done && options_.drivesChanged) options_.drivesChanged();
    return done;
}

void NetworkDrives::setChildExe(std::string exe) {
    std::lock_guard lock(exeMu_);
    options_.exe = std::move(exe);
}

std::vector<Drive> NetworkDrives::list() {
    std::string letters = registryMappedLetters();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Mappings made without the profile flag have no registry key and are found by their drive
        // type; letters already taken from the registry are skipped so none appears twice.
        if (letters.find(letter) != std::string::npos) continue;
        if (GetDriveTypeW(toWide(rootOf(letter)).c_str()) == DRIVE_REMOTE) letters.push_back(letter);
    }
    std::sort(letters.begin(), letters.end());
    if (letters.empty()) return {};

    const std::vector<Drive> probed = prober_.list(letters);
    std::vector<Drive> out;
    // Walks the sorted letters and not the probe's answers, which keeps the result in letter
    // order. With "YZ" where Y alone answered, Y comes from the probe and Z from its registry
    // path; a silent Z without such a path is left out.
    for (char letter : letters) {
        auto it = std::find_if(probed.begin(), probed.end(), [&](const Drive& d) { return d.letter[0] == letter; });
        if (it != probed.end()) {
            out.push_back(*it);
            continue;
        }
        // Not answering (a remembered mapping whose server is off, or a probe still running).
        Drive remembered;
        remembered.letter = std::string(1, letter);
        remembered.isNetwork = true;
        remembered.unc = registryRemotePath(letter);
        if (!remembered.unc.empty()) out.push_back(std::move(remembered));
    }
    return out;
}

Status NetworkDrives::map(const std::string& letterText, const std::string& remote, const std::string& user,
                          const std::string& password, bool persistent) {
    // Checked here as well as in the child, so plain input mistakes are answered without starting
    // a process. The folder is sent as given; the child trims it and cuts it to the share root.
    if (!isUNCPath(remote)) return fail(kNotUNC);
    if (uncShareRoot(remote).empty()) return fail(kNoShare);
    // Only a letter reaches the child's command line.
    auto letter = normalizeDriveLetter(letterText);
    if (!letter) return fail(std::move(letter.error()));
    const std::string exe = childExe();
    if (exe.empty()) return fail(kMapChildUnavailable);

    // dump() without an indent escapes line breaks inside values, so the record stays one line
    // whatever the password holds.
    nlohmann::json record{{"remote", remote}, {"user", user}, {"pass", password}, {"persistent", persistent}};
    const auto start = Clock::now();
    auto child = HelperChild::start({exe, {"--map-drive", *letter, "-"}, record.dump() + "\n", options_.assignJob});
    // The cause goes to the log and the caller gets a fixed text. Unlike disconnect, mapping has
    // no fallback in this process.
    if (!child) {
        cmdDiag(fmt::format("[map] {}: 子进程启动失败 {}", *letter, child.error().message()));
        return fail(kMapChildUnavailable);
    }
    return changedOnSuccess(finishDriveChild(**child, options_.mapLimit, start,
                                             {"[map]", "映射", "映射子进程", *letter, "服务器不可达或凭据验证未完成"}));
}

Status NetworkDrives::disconnect(const std::string& letterText) {
    auto letter = normalizeDriveLetter(letterText);
    if (!letter) return fail(std::move(letter.error()));
    const std::string exe = childExe();
    const auto start = Clock::now();
    // Starts out as a failure, so an empty program path and a failed start take the same branch
    // below.
    Result<std::shared_ptr<HelperChild>> child = fail(Error(win32Message(ERROR_FILE_NOT_FOUND)));
    if (!exe.empty()) child = HelperChild::start({exe, {"--disconnect-drive", *letter}, {}, options_.assignJob});
    if (!child) {
        // Only a child that cannot start at all is replaced by the work in this process.
        cmdDiag(fmt::format("[disc] {}: 子进程启动失败 {}", *letter, child.error().message()));
        cmdDiag("[disc] " + *letter + ": 子进程不可用 → 进程内兜底");
        return changedOnSuccess(disconnectNetworkDrive(*options_.fallback, *letter));
    }
    return changedOnSuccess(finishDriveChild(**child, options_.disconnectLimit, start,
                                             {"[disc]", "断开", "断开子进程", *letter, "可能服务器不可达"}));
}

}  // namespace tarvok
