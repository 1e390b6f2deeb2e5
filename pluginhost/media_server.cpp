#include "pluginhost/media_server.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <condition_variable>
#include <thread>

#include "base/child_job_windows.h"
#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"
#include "pluginhost/media_livp.h"
#include "plugins/action_run.h"
#include "plugins/manifest.h"
#include "webshell/content_types.h"
#include "webshell/file_reply.h"
#include "webshell/page_http.h"
#include "webshell/page_server_support.h"

namespace tarvok {

namespace {

using Clock = std::chrono::system_clock;
using webshell::WireRequest;
using webshell::WireResponse;
constexpr uint64_t kMediaLogCap = 1u << 20;  // the media file log becomes its ".old" above this
// 256 KiB: serveLive deletes a live log larger than this before it writes the next stream's entry.
constexpr uint64_t kLiveLogCap = 262144;
// The media server's file replies: If-Modified-Since must be the reply's own Last-Modified text,
// several ranges come in one multipart body, and a body above 1 MiB streams from the file.
constexpr webshell::ReplyRules kMediaReplies{.sinceAsDate = false, .severalRanges = true, .inlineBytes = 1u << 20};

// A template because the listener's replies and the page routes' replies are different types.
// Bytes that are not valid UTF-8, as a file name may hold, are replaced; the default handler would
// throw.
template <class Res>
void writeJSON(Res& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.contentType = "application/json; charset=utf-8";
    res.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The extension with its dot, ASCII letters lowered: "Clip.MOV" gives ".mov", and a name without a
// dot gives an empty string.
std::string lowerExt(const std::string& path) {
    std::string b = baseName(path);
    size_t dot = b.rfind('.');
    if (dot == std::string::npos) return {};
    std::string e = b.substr(dot);
    for (char& c : e) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return e;
}

std::string localStamp(Clock::time_point t, bool withDate) {
    std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
    localtime_s(&tm, &tt);
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
    return fmt::format("{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// JSON quoting escapes quotes and line breaks, so a path cannot split a log entry into two lines.
std::string quoted(const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Digits only, with no sign or spaces. At most 19 of them are taken, so the sum cannot overflow:
// 9999999999999999999 is still below the 64-bit limit of about 1.8e19.
std::optional<uint64_t> parseU64(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// The size is checked before the append, so the file may pass the cap by one text. A rename
// replaces the previous ".old", which leaves at most two files; if the rename fails, the text
// still goes into the current file.
bool appendCapped(const std::string& file, std::string_view text, uint64_t cap) {
    const std::wstring w = longPathW(file);
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    if (GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &fa) &&
        ((uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow) > cap)
        MoveFileExW(w.c_str(), longPathW(file + ".old").c_str(), MOVEFILE_REPLACE_EXISTING);
    return bool(appendFile(file, text));
}

// The picture files the "/picture" route serves: the formats the web view decodes by itself.
bool isPictureFile(const std::string& path) {
    return !webshell::tableContentType(baseName(path), webshell::kPictureTypes).empty();
}

}  // namespace

// The media folder is read from config_ because the parameter has been moved from; config_ must
// therefore be declared before the members that use it.
MediaServer::MediaServer(MediaServerConfig config)
    : config_(std::move(config)), logWriter_(std::make_unique<webshell::TaskPool>(std::chrono::seconds(30), 1, 1)),
      livpVideos_(config_.mediaDir) {}

MediaServer::~MediaServer() {
    // Stopped before the log is drained, because its requests post log lines.
    if (listener_) listener_->stop();
    logWriter_->drain();  // the log is complete once the server has ended
}

void MediaServer::log(const std::string& line) {
    // Written in order by a writer of its own: no request waits for the log file (making sure of
    // its folder, opening, locking and appending to it are several system round trips each).
    std::string text = localStamp(config_.clock->now(), true) + " " + line + "\n";
    // The task owns copies of the folder and the text, so it needs neither this object nor the
    // caller's string when it runs.
    logWriter_->post([dir = config_.mediaDir, text = std::move(text)] {
        if (createDirs(dir)) appendCapped(joinPath(dir, "media-file.log"), text, kMediaLogCap);
    });
}

// Starts the listener once and answers its address, or an empty string when the start failed. A
// failed start is not tried again, since the once-flag counts the early return as done; callers
// test for the empty string.
std::string MediaServer::base() {
    std::call_once(started_, [this] {
        auto l = webshell::HttpListener::start(
            [this](const WireRequest& req, webshell::BodyReader&, WireResponse& res) { handle(req, res); },
            webshell::ConnectionLimits{}, nullptr);
        if (!l) return;
        listener_ = std::move(*l);
        port_ = listener_->port();
        base_ = "http://127.0.0.1:" + std::to_string(port_);
        // With the probe route on, the address is also left in a file in the media folder. Failing
        // to write it does not stop the server.
        if (config_.probeRoute && createDirs(config_.mediaDir))
            (void)writeFileAtomic(joinPath(config_.mediaDir, "media-port.txt"), base_);
    });
    return base_;
}

// Checks the file, then the listener, then draws the token, and logs which step failed. A folder
// is refused here, so a token is issued only for something that was a file at that moment.
std::optional<std::string> MediaServer::issueFileToken(const std::string& path) {
    auto st = entryStatNoFollow(path);
    if (!st || st->isDir) {
        log(fmt::format("issue FAIL stat path={} err={}", quoted(path), st ? "是文件夹" : st.error().message()));
        return std::nullopt;
    }
    if (base().empty()) {
        log(fmt::format("issue FAIL media-server-not-started path={}", quoted(path)));
        return std::nullopt;
    }
    auto token = newToken({path, {}, false});
    if (!token) {
        log(fmt::format("issue FAIL rand path={} err={}", quoted(path), token.error().message()));
        return std::nullopt;
    }
    // Only 8 of the token's 32 digits are logged, enough to match lines without writing down a
    // usable token.
    log(fmt::format("issue OK file={} tok={}…", quoted(baseName(path)), token->substr(0, 8)));
    return *token;
}

// 16 random bytes become 32 hexadecimal digits. The time of use is set here, so callers leave that
// field empty.
Result<std::string> MediaServer::newToken(Entry entry) {
    auto bytes = randomBytes(16);
    if (!bytes) return std::unexpected(bytes.error());
    std::string token = toHex(*bytes);
    std::lock_guard lock(tokensMutex_);
    const auto now = config_.clock->now();
    // Expired entries are swept at each issue, under the same lock as the insert; tokens the page
    // abandoned go away without a timer.
    std::erase_if(tokens_, [&](const auto& kv) { return now - kv.second.used > kTokenLife; });
    entry.used = now;
    tokens_[token] = std::move(entry);
    return token;
}

std::string MediaServer::streamUrl(const std::string& path) {
    auto t = issueFileToken(path);
    return t ? jumpTarget(*t) : std::string();
}

// One key serves many pictures: its entry holds no path, and the page appends each picture's path
// to the address, which is why "&p=" comes last.
std::string MediaServer::pictureAddressBase() {
    if (base().empty()) {
        log("picture-key FAIL media-server-not-started");
        return {};
    }
    auto key = newToken({{}, {}, true});
    if (!key) {
        log(fmt::format("picture-key FAIL rand err={}", key.error().message()));
        return {};
    }
    log(fmt::format("picture-key OK key={}…", key->substr(0, 8)));
    return base() + "/picture?s=" + *key + "&p=";
}

std::string MediaServer::jumpTarget(const std::string& token) { return base() + "/file?k=" + token; }

// Takes the token out of an address by walking its query up to a '#'. For "/file?k=ab12&x=1#k=9"
// it reads "k=ab12", then "x=1", stops at the '#' and releases "ab12". If k occurs twice, the last
// one counts; an address without a query or a k is ignored.
void MediaServer::releaseStreamUrl(const std::string& url) {
    const size_t q = url.find('?');
    if (q == std::string::npos) return;
    std::string token;
    for (size_t at = q + 1; at < url.size();) {
        size_t end = url.find_first_of("&#", at);
        if (end == std::string::npos) end = url.size();
        if (url.compare(at, 2, "k=") == 0) token = url.substr(at + 2, end - at - 2);
        if (end < url.size() && url[end] == '#') break;
        // For the last parameter this steps past the end of the text, which ends the loop.
        at = end + 1;
    }
    if (token.empty()) return;
    bool ended = false;
    {
        std::lock_guard lock(tokensMutex_);
        auto it = tokens_.find(token);
        // A picture key is left in place, since other pictures may still be loading through it.
        ended = it != tokens_.end() && !it->second.pictureKey;
        if (ended) tokens_.erase(it);
    }
    if (ended) log(fmt::format("release OK tok={}…", token.substr(0, 8)));
}

// Each successful use starts the token's life again, so a file being played keeps its token while
// requests arrive. A key of the other kind counts as a miss: a picture key does not open "/file",
// nor a file token "/picture".
std::optional<std::string> MediaServer::useToken(const std::string& token, bool pictureKey) {
    std::lock_guard lock(tokensMutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end() || it->second.pictureKey != pictureKey) return std::nullopt;
    const auto now = config_.clock->now();
    if (now - it->second.used > kTokenLife) {
        tokens_.erase(it);
        return std::nullopt;
    }
    it->second.used = now;
    // Empty for a picture key, yet still a value: callers must test whether there is a result, not
    // whether the path is empty.
    return it->second.path;
}

void MediaServer::handle(const WireRequest& req, WireResponse& res) {
    // The one name it is reached by; the port is set once the listener runs (a request before
    // that names no port the server has told anybody).
    if (webshell::refuseMisdirected(req, "127.0.0.1:" + std::to_string(port_.load()), res)) return;
    // Writes the 404 itself on a miss, so the routes using it only have to return.
    auto tokenFile = [&]() -> std::optional<std::string> {
        const std::string k = req.param("k");
        auto path = useToken(k);
        if (!path) {
            log(fmt::format("req FAIL token-miss remote={} k={}", req.remote, k.substr(0, 8)));
            writeJSON(res, 404, {{"error", "直通链接无效或已过期"}});
        }
        return path;
    };
    if (req.path == "/file") {
        if (auto path = tokenFile()) {
            allowPageOrigin(req, res);
            serveFile(req, res, *path);
        }
        return;
    }
    if (req.path == "/picture") return servePicture(req, res);
    // The start position in seconds, 0 unless the whole parameter is a positive number: "12.5"
    // gives 12.5, while "12x" and "-3" give 0. For a missing parameter `end` stays null, so it is
    // tested before it is read.
    auto startOf = [&] {
        char* end = nullptr;
        const std::string t = req.param("t");
        double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
        return end && *end == 0 && v > 0 ? v : 0.0;
    };
    // Named by a page session and a file index instead of a file token. The action is looked up
    // first, so a package is not unpacked for a request that cannot be played anyway.
    if (req.path == "/media") {
        auto target = sessionTarget(req, res);
        if (!target) return;
        auto m = config_.findAction ? config_.findAction(target->session.pluginId, target->session.customRoot)
                                    : Result<ActionManifest>(fail("动作插件不存在：" + target->session.pluginId));
        if (!m) return writeJSON(res, 500, {{"error", m.error().message()}});
        const std::string source = livpVideos_.sourceOf(target->session.files[target->index]);
        if (source.empty()) return writeJSON(res, 500, {{"error", "实况照片（livp）里没有可播放的视频轨"}});
        return serveLive(res, source, startOf(), *m);
    }
    // Live playback of a file named by a token, without a page session; answered only when the
    // configuration turns the route on.
    if (req.path == "/probe" && config_.probeRoute) {
        auto path = tokenFile();
        if (!path) return;
        auto m = config_.findAction ? config_.findAction("cv.action.video-preview", "")
                                    : Result<ActionManifest>(fail("动作插件不存在：cv.action.video-preview"));
        if (!m) return writeJSON(res, 500, {{"error", m.error().message()}});
        auto st = entryStatNoFollow(*path);
        if (!st || st->isDir) return writeJSON(res, 400, {{"error", "src 无效"}});
        return serveLive(res, *path, startOf(), *m);
    }
    res.status = 404;
    res.contentType = "text/plain; charset=utf-8";
    res.body = "404 page not found\n";
}

// Only an exact match with the page's own origin gets the header. Without a configured page origin
// `page` is empty, and no request gets it.
void MediaServer::allowPageOrigin(const WireRequest& req, WireResponse& res) {
    const std::string origin = req.header("Origin");
    const std::string page = config_.pageOrigin ? config_.pageOrigin() : std::string();
    if (!origin.empty() && origin == page) res.setHeader("Access-Control-Allow-Origin", page);
}

void MediaServer::servePicture(const WireRequest& req, WireResponse& res) {
    const std::string key = req.param("s"), path = req.param("p");
    // Only the presence of a result matters here; the path stored with a picture key is empty.
    if (!useToken(key, true)) {
        log(fmt::format("req FAIL picture-key-miss remote={} key={}", req.remote, key.substr(0, 8)));
        return writeJSON(res, 404, {{"error", "直通链接无效或已过期"}});
    }
    // Only a picture file on a drive of this machine, named as the page lists it ("X:\..."):
    // nothing that makes the system connect to another machine with the user's credentials (a
    // share, a network drive), no extended, device or object namespace form, no alternate stream
    // (the plug-in routes refuse the same). A folder or a missing file fails to open in serveFile.
    Result<std::string> resolved = fail("不是图片文件");
    if (isPictureFile(path)) {
        // The first colon must follow a drive letter: "C:\a.png" has it at index 1, while
        // "\\?\C:\a.png" has it at 5.
        const bool localDisk =
            locationKindOf(path) == LocationKind::Local && path.find(':') == 1 && !isRemoteOrStreamPath(path);
        resolved = localDisk ? resolvePath(path) : Result<std::string>(fail("不是本机磁盘上的路径"));
    }
    // Wrong type, wrong place and unresolved path all get the same answer; the actual reason goes
    // only to the log.
    if (!resolved) {
        log(fmt::format("req FAIL picture path={} err={}", quoted(path), resolved.error().message()));
        return writeJSON(res, 404, {{"error", "不是可直接显示的图片"}});
    }
    allowPageOrigin(req, res);
    serveFile(req, res, *resolved);
}

// Shared by the listener and the page routes, whose request types differ. It writes the error
// reply itself, so a caller without a target just returns. The index in a Target has been checked
// against its file list.
template <class Req, class Res>
std::optional<MediaServer::Target> MediaServer::sessionTarget(const Req& req, Res& res) {
    auto session = config_.pageSession ? config_.pageSession(req.param("token")) : std::nullopt;
    if (!session) {
        writeJSON(res, 404, {{"error", "会话不存在或已失效"}});
        return std::nullopt;
    }
    auto i = parseU64(req.param("i"));
    // With three files, indexes 0 to 2 pass; 3 and anything that is not a plain number give 400.
    if (!i || *i >= session->files.size()) {
        writeJSON(res, 400, {{"error", "文件索引越界"}});
        return std::nullopt;
    }
    return Target{std::move(*session), static_cast<size_t>(*i)};
}

void MediaServer::serveFile(const WireRequest& req, WireResponse& res, const std::string& path) {
    auto file = webshell::openReplyFile(longPathW(path), path);
    // The two kinds of failure are split: an open error passes the system's message to the page,
    // while something that is not a file gets a fixed text and leaves its detail in the log.
    if (!file && !file.error().is(webshell::kNotAFileTag)) {
        log(fmt::format("req FAIL open file={} err={}", quoted(path), file.error().message()));
        return writeJSON(res, 500, {{"error", file.error().message()}});
    }
    if (!file) {
        log(fmt::format("req FAIL stat file={} err={}", quoted(path), file.error().message()));
        return writeJSON(res, 500, {{"error", "文件不可读"}});
    }
    // Written before the reply is made, so this line says that the file was opened, not that it
    // was sent.
    log(fmt::format("req OK file={} size={} range={} remote={}", quoted(baseName(path)), file->size,
                    quoted(req.header("Range")), req.remote));
    // A media file, a picture or a page file has its type; anything else is plain bytes.
    const std::string_view type = webshell::tableContentType(
        baseName(path), webshell::kMediaTypes | webshell::kPictureTypes | webshell::kPageFileTypes);
    const std::string contentType = type.empty() ? "application/octet-stream" : std::string(type);
    if (!webshell::replyWithFile(webshell::replyAskOf(req), res, *file, contentType, kMediaReplies))
        writeJSON(res, 500, {{"error", "文件不可读"}});
}

namespace {

// The live stream's state, shared by the copier (the stream callback), the keep-alive task and
// the end: the process, its output, the sink behind one lock, the figures for the log.
struct LiveStream {
    // Guards sink and done, and keeps the liveness check from overlapping a write to the sink.
    std::mutex mutex;
    // Borrowed from the stream callback: null until its first call and again once the stream has
    // ended.
    webshell::StreamSink* sink = nullptr;
    bool done = false;
    std::condition_variable doneCv;
    std::thread keepAlive;
    UniqueHandle process;
    UniqueFile output;
    std::string logPath;
    // Request received, plan ready and ffmpeg started: the marks from which the log's delays are
    // computed.
    std::chrono::steady_clock::time_point begun, planned, spawned;
    bool firstByte = false;
    // Bytes the sink has accepted, not bytes read from ffmpeg.
    uint64_t pushed = 0;
    std::string buf = std::string(64 * 1024, '\0');
    std::mutex logMutex;  // the copier's lines and ffmpeg's standard error stay whole lines
    std::thread errorCopier;

    // The copier thread works on this object through a plain pointer, so it must be joined before
    // any member goes; destroying a thread that is still joinable would also end the program.
    ~LiveStream() {
        // Normally joined when the stream ends; a reply dropped unsent ends ffmpeg, and with it the
        // copier's pipe, here.
        if (errorCopier.joinable()) {
            TerminateProcess(process.get(), 1);
            errorCopier.join();
        }
    }

    void logLine(std::string_view s) {
        std::lock_guard lock(logMutex);
        // Four times the limit checked at the start of a stream, 1 MiB against 256 KiB, so a
        // stream's entry has room to grow before the file is moved to ".old".
        appendCapped(logPath, s, kLiveLogCap * 4);
    }
    // Copies ffmpeg's standard error into the log, whole lines, at most `cap` bytes of it; the
    // rest is read (so ffmpeg never stalls on a full pipe) and only counted.
    void copyErrors(UniqueFile errors, size_t cap) {
        std::string pending;
        uint64_t kept = 0, dropped = 0;
        // Cuts a text to the room left and counts the rest. With a cap of 100 and 90 kept, a text
        // of 25 bytes logs 10 and adds 15 to the dropped count; a cut text gets a line break so
        // that the next entry starts on its own line.
        auto keep = [&](std::string_view text) {
            const size_t room = kept < cap ? size_t(cap - kept) : 0;
            if (text.size() > room) {
                dropped += text.size() - room;
                text = text.substr(0, room);
            }
            if (text.empty()) return;
            kept += text.size();
            logLine(text.back() == '\n' ? std::string(text) : std::string(text) + "\n");
        };
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(errors.get(), chunk, sizeof chunk, &got, nullptr) && got) {
            if (kept >= cap) {
                dropped += got;
                continue;
            }
            pending.append(chunk, got);
            const size_t end = pending.rfind('\n');
            // An unfinished line waits for its end, but only until it reaches the cap, so output
            // without line breaks cannot grow the buffer without bound.
            if (end == std::string::npos && pending.size() < cap) continue;
            const size_t take = end == std::string::npos ? pending.size() : end + 1;
            keep(std::string_view(pending).substr(0, take));
            pending.erase(0, take);
        }
        // The last line may lack its line break. If the cap was reached meanwhile, keep() only
        // adds the leftover to the dropped count.
        if (!pending.empty()) keep(pending);
        if (dropped) logLine(fmt::format("    (ffmpeg standard error: {} more bytes left out)\n", dropped));
    }
    static long long msSince(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
    }
};

}  // namespace

// Everything that can fail with a JSON error comes first: finding ffmpeg, planning and starting
// the process. Only then are the status and the stream callbacks set, because a video reply that
// has begun can no longer turn into an error message.
void MediaServer::serveLive(WireResponse& res, const std::string& source, double start, const ActionManifest& m) {
    auto live = std::make_shared<LiveStream>();
    live->begun = std::chrono::steady_clock::now();
    auto [ffmpeg, ffprobe] = resolveFFmpegPair(m);
    if (ffmpeg.empty()) return writeJSON(res, 500, {{"error", "未找到 ffmpeg（插件目录 vendor\\ 或 PATH），无法解码播放"}});
    const MediaRemuxPlan plan = plans_.planFor(ffprobe, source);
    // ffmpeg is asked about this option only when the video is re-encoded; a plain copy has no use
    // for the answer.
    const bool fpsMode = !plan.copy && ffmpegOptions_.knowsFpsMode(ffmpeg);
    live->planned = std::chrono::steady_clock::now();
    std::vector<std::string> args = liveStreamArgs(source, start, plan, fpsMode);
    std::vector<std::string> cmd{ffmpeg};
    cmd.insert(cmd.end(), args.begin(), args.end());

    (void)createDirs(config_.mediaDir);
    live->logPath = joinPath(config_.mediaDir, "ffmpeg-live.log");
    {
        const std::wstring w = longPathW(live->logPath);
        WIN32_FILE_ATTRIBUTE_DATA fa{};
        if (GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &fa) &&
            ((uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow) > kLiveLogCap)
            DeleteFileW(w.c_str());
    }
    // Joined with spaces for reading in the log only; the process gets the command line from
    // buildCommandLine.
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    live->logLine(fmt::format("=== {} mode={} t={:.3f} src={}\n    args={}\n", localStamp(config_.clock->now(), true),
                              plan.copy ? "remux(copy)" : "reencode", start, quoted(source), joined));

    ProcessStart ps;
    ps.application = ffmpeg;
    ps.commandLine = buildCommandLine(cmd);
    ps.creationFlags = CREATE_NO_WINDOW;
    auto child = startPiped(ps, true);
    if (!child) return writeJSON(res, 500, {{"error", "启动 ffmpeg 失败：" + child.error().message()}});
    pluginJobAssign(child->process.get());
    live->process = std::move(child->process);
    live->output = std::move(child->output);
    // No input is sent to ffmpeg: with this end closed, a read of its standard input ends instead
    // of waiting.
    child->input.reset();
    // The thread gets a plain pointer on purpose. A shared one would keep the stream alive from
    // its own thread, and the destructor could then run on that thread and try to join itself.
    live->errorCopier = std::thread([raw = live.get(), errors = std::move(child->errors), cap = config_.liveErrorCap]() mutable {
        raw->copyErrors(std::move(errors), cap);
    });
    live->spawned = std::chrono::steady_clock::now();
    ++liveCount_;

    res.status = 200;
    res.contentType = "video/mp4";
    // Each call moves one read, at most 64 KiB, from ffmpeg to the client. The first call also
    // publishes the sink and starts the keep-alive thread, since there is no client to watch
    // before that.
    res.stream = [live](webshell::StreamSink& sink) {
        {
            std::lock_guard lock(live->mutex);
            if (!live->sink) {
                live->sink = &sink;
                // Every 500 ms: a client that has gone ends ffmpeg, which ends the copy.
                live->keepAlive = std::thread([live] {
                    std::unique_lock lock(live->mutex);
                    while (!live->done) {
                        // Waiting gives up the lock, so the copier can write meanwhile. When the
                        // wait times out, the lock is held again and done is still false, so the
                        // sink used below is not null.
                        if (live->doneCv.wait_for(lock, std::chrono::milliseconds(500), [&] { return live->done; })) break;
                        if (!live->sink->clientAlive()) {
                            TerminateProcess(live->process.get(), 1);
                            break;
                        }
                    }
                });
            }
        }
        // Read without the lock: ffmpeg may be silent for long, and the keep-alive thread needs
        // the lock to notice that the client has gone. Ending the process then also ends this
        // read.
        DWORD got = 0;
        if (!ReadFile(live->output.get(), live->buf.data(), DWORD(live->buf.size()), &got, nullptr) || got == 0) {
            // No more output, whether ffmpeg finished, failed or was ended: the reply is closed
            // the same way, and the exit code in the log tells the cases apart.
            std::lock_guard lock(live->mutex);
            sink.done();
            return true;
        }
        std::lock_guard lock(live->mutex);
        if (!live->firstByte) {
            live->firstByte = true;
            const auto now = std::chrono::steady_clock::now();
            // Plan and spawn are separate spans, while first_byte counts from the request: marks
            // at 0, 40 and 55 ms and a first byte at 300 give "+300ms (plan=40ms spawn=15ms)".
            live->logLine(fmt::format("    first_byte=+{}ms (plan={}ms spawn={}ms)\n", LiveStream::msSince(live->begun, now),
                                      LiveStream::msSince(live->begun, live->planned),
                                      LiveStream::msSince(live->planned, live->spawned)));
        }
        if (!sink.write(live->buf.data(), got)) return false;
        live->pushed += got;
        return true;
    };
    // The order matters: the keep-alive thread is stopped first because it uses the sink and the
    // process, then ffmpeg is brought to its end, then the error copier is joined, and only then
    // is the closing line written. The callback uses the server, which must outlive the reply.
    res.streamEnded = [live, this] {
        {
            std::lock_guard lock(live->mutex);
            // Set together with clearing the sink under one lock, so the keep-alive thread cannot
            // see a null sink while done is false.
            live->done = true;
            live->sink = nullptr;
        }
        live->doneCv.notify_all();
        if (live->keepAlive.joinable()) live->keepAlive.join();
        // With the reading end closed, an ffmpeg that is still writing gets an error instead of
        // blocking on a full pipe, and can end by itself within the wait below.
        live->output.reset();
        if (WaitForSingleObject(live->process.get(), 5000) != WAIT_OBJECT_0) TerminateProcess(live->process.get(), 1);
        // TerminateProcess does not wait for the end, so the process gets up to 5 more seconds
        // before its exit code is read.
        WaitForSingleObject(live->process.get(), 5000);
        if (live->errorCopier.joinable()) live->errorCopier.join();  // ffmpeg has ended: its error pipe ends too
        DWORD code = 0;
        GetExitCodeProcess(live->process.get(), &code);
        live->logLine(fmt::format("    exit={} pushed={} total={}ms\n", code == 0 ? std::string("<nil>") : "exit status " + std::to_string(code),
                                  live->pushed, LiveStream::msSince(live->begun, std::chrono::steady_clock::now())));
        --liveCount_;
    };
}

// Tells the page how a file can be played: "direct", "transcode" or "missing". The missing cases
// are answered with status 200 and a note to show; error statuses are left for an unknown session,
// index or action.
void MediaServer::mediaInfoRoute(const webshell::HttpRequest& req, webshell::HttpResponse& res) {
    auto target = sessionTarget(req, res);
    if (!target) return;
    auto m = config_.findAction ? config_.findAction(target->session.pluginId, target->session.customRoot)
                                : Result<ActionManifest>(fail("动作插件不存在：" + target->session.pluginId));
    if (!m) return writeJSON(res, 500, {{"error", m.error().message()}});
    const std::string file = target->session.files[target->index];
    nlohmann::json info{{"path", file}, {"name", baseName(file)}};
    const std::string source = livpVideos_.sourceOf(file);
    if (source.empty()) {
        info["mode"] = "missing";
        info["note"] = "实况照片（livp）里没有可播放的视频轨";
        return writeJSON(res, 200, info);
    }
    // Defaults go in before the probe, so a reply without ffprobe still has these fields. The size
    // is that of the listed file, which for a package is the whole package, while the probe reads
    // the extracted video.
    info["size"] = 0;
    if (auto st = entryStatNoFollow(file)) info["size"] = st->size;
    info["duration"] = 0.0;
    info["width"] = 0;
    info["height"] = 0;
    info["vcodec"] = "";
    info["acodec"] = "";
    auto [ffmpeg, ffprobe] = resolveFFmpegPair(*m);
    if (ffprobe.empty()) {
        info["mode"] = "missing";
        info["note"] = "未找到 ffprobe（插件目录 vendor\\ 或 PATH）";
        return writeJSON(res, 200, info);
    }
    MediaProbeRun run = runFFprobe(ffprobe, source, true, std::chrono::seconds(30));
    if (!run.ok) {
        // A text without a line break is taken whole, because find then gives npos.
        auto firstLine = [](const std::string& s) { return trim(s.substr(0, s.find('\n'))); };
        info["mode"] = "missing";
        info["note"] = "ffprobe 失败：" + firstLine(run.out) + firstLine(run.failure);
        return writeJSON(res, 200, info);
    }
    const MediaProbe p = parseMediaProbe(run.out);
    info["duration"] = p.duration;
    info["width"] = p.width;
    info["height"] = p.height;
    info["vcodec"] = p.vcodec;
    info["acodec"] = p.acodec;
    // Transcoding is the fallback: direct play needs both a suitable format and an issued token,
    // so a failed token still leaves the file playable through ffmpeg.
    info["mode"] = "transcode";
    if (mediaIsDirect(lowerExt(source), p.vcodec, p.acodec)) {
        if (auto t = issueFileToken(source)) {
            info["mode"] = "direct";
            info["direct"] = "/extplugin/api/media-jump?k=" + *t;
        }
    }
    if (info["mode"] == "transcode") {
        // Left out when the listener is not running, so the page has to expect a reply without it.
        if (std::string b = base(); !b.empty()) info["streamBase"] = b;
    }
    writeJSON(res, 200, info);
}

// Sends the player to the media server by redirect. Live streaming is preferred, as it does not
// depend on the file's extension; without ffmpeg, only a few extensions are served as they are.
void MediaServer::mediaRoute(const webshell::HttpRequest& req, webshell::HttpResponse& res) {
    auto target = sessionTarget(req, res);
    if (!target) return;
    const std::string source = livpVideos_.sourceOf(target->session.files[target->index]);
    if (source.empty()) return writeJSON(res, 500, {{"error", "实况照片（livp）里没有可播放的视频轨"}});
    auto m = config_.findAction ? config_.findAction(target->session.pluginId, target->session.customRoot)
                                : Result<ActionManifest>(fail("动作插件不存在：" + target->session.pluginId));
    if (!m) return writeJSON(res, 500, {{"error", m.error().message()}});
    const bool hasFFmpeg = !resolveFFmpegPair(*m).first.empty();
    if (hasFFmpeg && !base().empty()) {
        // The session token and index are passed on, and the listener looks the session up again
        // when the redirected request arrives.
        std::string to = base() + "/media?token=" + req.param("token") + "&i=" + std::to_string(target->index);
        char* end = nullptr;
        const std::string t = req.param("t");
        double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
        // Added only for a complete positive number, rounded to milliseconds: "12.3456" becomes
        // "&t=12.346".
        if (end && *end == 0 && v > 0) to += fmt::format("&t={:.3f}", v);
        res.status = 302;
        res.headers.push_back({"Location", to});
        return;
    }
    const std::string ext = lowerExt(source);
    if (ext == ".mp4" || ext == ".m4v" || ext == ".webm") {
        // The file itself, with byte ranges: through a token on the media server.
        if (auto t = issueFileToken(source)) {
            res.status = 302;
            res.headers.push_back({"Location", jumpTarget(*t)});
            return;
        }
    }
    // With ffmpeg found, this point is reached only when base() was empty, so the message can name
    // the media server as the cause.
    writeJSON(res, 500, {{"error", hasFFmpeg ? "本地媒体服务器启动失败，无法播放该格式"
                                             : "未找到 ffmpeg（插件目录 vendor\\ 或 PATH），无法播放该格式"}});
}

}  // namespace tarvok
