/*
 * Finds the ffmpeg and ffprobe programs for a plug-in and turns what they report into decisions
 * for playback. Control runs from the resolved program paths through a captured ffprobe run and
 * its JSON to a small plan, which together with the ffmpeg option check shapes the arguments of a
 * live stream. Parsing is lenient: bad output yields empty values or a re-encoding plan, not an
 * exception. Two classes remember answers under a key made from a file's path, size and time, each
 * behind its own mutex.
 */
#include "pluginhost/media_tools.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/child_run_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "fs/entry.h"
#include "fs/itemstat_windows.h"
#include "plugins/manifest.h"
#include "plugins/plugin_paths.h"

namespace tarvok {

namespace {

bool isPlainFile(const std::string& p) {
    auto st = statNoFollow(p);
    return st && !st->isDir;
}

// The colon counts too, so a drive-relative name such as "C:ffmpeg" is checked as a path and not
// searched for.
bool hasSeparator(std::string_view s) { return s.find_first_of("\\/:") != std::string_view::npos; }

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay intact and the locale
// has no influence.
std::string lower(std::string_view s) {
    std::string o(s);
    for (char& c : o) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return o;
}

}  // namespace

std::string lookPathExe(const std::string& name) {
    if (name.empty()) return {};
    // Only the last path component is tested, so a dot in a folder name, as in "tools.v2\ffmpeg",
    // does not stop ".exe" from being tried.
    const bool noExt = baseName(name).find('.') == std::string::npos;
    if (hasSeparator(name)) {
        if (isPlainFile(name)) return name;
        if (noExt && isPlainFile(name + ".exe")) return name + ".exe";
        return {};
    }
    std::wstring w = toWide(name);
    wchar_t buf[MAX_PATH * 4];
    DWORD n = SearchPathW(nullptr, w.c_str(), noExt ? L".exe" : nullptr, static_cast<DWORD>(std::size(buf)), buf, nullptr);
    // SearchPathW returns 0 when it finds nothing and the needed size when the buffer is too
    // small; buf holds no usable path in either case.
    if (n == 0 || n >= std::size(buf)) return {};
    std::string found = toUtf8(std::wstring_view(buf, n));
    return isPlainFile(found) ? found : std::string();
}

std::pair<std::string, std::string> resolveFFmpegPair(const ActionManifest& m) {
    std::vector<std::string> candidates;
    if (std::string key = trim(m.ffmpeg); !key.empty())
        candidates.push_back(isAbsoluteManifestPath(key) ? key : joinPath(m.dir, key));
    candidates.push_back(joinPath(joinPath(m.dir, "vendor"), "ffmpeg.exe"));
    candidates.push_back("ffmpeg");
    std::string ffmpeg;
    // The first candidate that resolves wins, so a manifest entry that names no existing file
    // falls through to the vendor folder and then to the search path.
    for (const std::string& c : candidates) {
        ffmpeg = lookPathExe(c);
        if (!ffmpeg.empty()) break;
    }
    std::string ffprobe;
    if (!ffmpeg.empty() && isAbsoluteManifestPath(ffmpeg)) {
        const std::string beside = joinPath(parentDir(ffmpeg), "ffprobe.exe");
        if (isPlainFile(beside)) ffprobe = beside;
    }
    if (ffprobe.empty()) ffprobe = lookPathExe("ffprobe");
    return {ffmpeg, ffprobe};
}

// The extension may come with or without its dot and in any case: ".MP4" becomes "mp4". Codec
// names must match exactly in lower case. An empty vcodec gives false, while an empty acodec means
// no audio and is accepted.
bool mediaIsDirect(std::string_view ext, std::string_view vcodec, std::string_view acodec) {
    std::string e = lower(ext);
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (e != "mp4" && e != "m4v" && e != "webm") return false;
    if (vcodec != "h264" && vcodec != "vp8" && vcodec != "vp9" && vcodec != "av1") return false;
    return acodec.empty() || acodec == "aac" || acodec == "mp3" || acodec == "opus" || acodec == "vorbis" ||
           acodec == "flac";
}

namespace {

// Both pointers point into the parsed document, which must outlive this struct and stay
// unmodified; null means there is no such stream.
struct LastStreams {
    const nlohmann::json* video = nullptr;
    const nlohmann::json* audio = nullptr;
};

std::optional<nlohmann::json> parseJson(std::string_view text) {
    // The false argument turns parse exceptions off; bad text then comes back as a discarded
    // value.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::string textAt(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

LastStreams lastStreams(const nlohmann::json& doc) {
    LastStreams s;
    auto it = doc.find("streams");
    if (it == doc.end() || !it->is_array()) return s;
    for (const auto& st : *it) {
        if (!st.is_object()) continue;
        const std::string type = textAt(st, "codec_type");
        if (type == "video") s.video = &st;
        else if (type == "audio") s.audio = &st;
    }
    return s;
}

}  // namespace

MediaProbe parseMediaProbe(std::string_view json) {
    MediaProbe p;
    auto doc = parseJson(json);
    if (!doc) return p;
    if (auto f = doc->find("format"); f != doc->end() && f->is_object()) {
        const std::string d = textAt(*f, "duration");
        char* end = nullptr;
        double v = d.empty() ? 0 : std::strtod(d.c_str(), &end);
        // The whole text must be a number: "12.5" gives 12.5, but "N/A" leaves end at the "N" and
        // gives 0. For a missing duration end stays null, which also gives 0.
        p.duration = end && *end == 0 ? v : 0;
    }
    LastStreams s = lastStreams(*doc);
    if (s.audio) p.acodec = textAt(*s.audio, "codec_name");
    if (s.video) {
        p.vcodec = textAt(*s.video, "codec_name");
        auto num = [&](const char* k) -> int64_t {
            auto it = s.video->find(k);
            return it != s.video->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
        };
        p.width = num("width");
        p.height = num("height");
    }
    return p;
}

MediaProbeRun runFFprobe(const std::string& ffprobe, const std::string& source, bool withFormat,
                         std::chrono::milliseconds limit) {
    std::vector<std::string> args{ffprobe, "-v", "error", "-protocol_whitelist", "file,pipe", "-print_format", "json"};
    if (withFormat) args.push_back("-show_format");
    args.push_back("-show_streams");
    // The "file:" prefix keeps a name that begins with a dash from being read as an option.
    args.push_back("file:" + source);
    CapturedChild child;
    child.application = ffprobe;
    child.commandLine = buildCommandLine(args);
    child.limit = limit;
    MediaProbeRun r;
    auto run = runCaptured(child);
    if (!run) {
        r.failure = run.error().message();
        return r;
    }
    r.out = std::move(run->out);
    r.err = std::move(run->err);
    // Output and error text are filled in before this verdict, so a caller has them even when the
    // run failed or timed out.
    r.ok = !run->timedOut && run->exitCode == 0;
    if (run->timedOut) r.failure = fmt::format("ffprobe 超时（{} 秒）", limit.count() / 1000);
    else if (!r.ok) r.failure = fmt::format("exit status {}", run->exitCode);
    return r;
}

MediaRemuxPlan mediaRemuxPlanOf(std::string_view json) {
    auto doc = parseJson(json);
    if (!doc) return {};
    LastStreams s = lastStreams(*doc);
    if (!s.video || textAt(*s.video, "codec_name") != "h264") return {};
    const std::string audio = s.audio ? textAt(*s.audio, "codec_name") : std::string();
    // A stream without a codec name is treated like no audio. H.264 with "opus", for example,
    // matches neither case and is re-encoded.
    if (audio.empty() || audio == "mp3") return {true, false};
    if (audio == "aac") return {true, true};
    return {};
}

std::string mediaRemuxKey(const std::string& path) {
    uint64_t h = 14695981039346656037ull;
    // Both calls work on the same h, so the second continues the first one's hash; the
    // multiplication relies on unsigned wrap-around.
    auto feed = [&](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    feed(path);
    uint64_t mix = 0;
    if (auto st = statNoFollow(path)) {
        const int64_t ns = unixNanosFromFileTime(st->modifiedNs);
        mix = static_cast<uint64_t>(st->size) ^ static_cast<uint64_t>(ns);
    }
    feed(std::to_string(static_cast<int64_t>(mix)));
    return std::to_string(h);
}

MediaRemuxPlan MediaRemuxPlans::planFor(const std::string& ffprobe, const std::string& source) {
    // Returned without being stored, so a later call that does have an ffprobe can still probe the
    // file.
    if (ffprobe.empty()) return {};
    const std::string key = mediaRemuxKey(source);
    {
        // The lock covers only the map and the counter, not the ffprobe run, so a slow probe does
        // not hold up lookups of other files.
        std::lock_guard lock(mutex_);
        if (auto it = plans_.find(key); it != plans_.end()) return it->second;
        ++probes_;
    }
    MediaProbeRun run = runFFprobe(ffprobe, source, false, limit_);
    const MediaRemuxPlan plan = run.ok ? mediaRemuxPlanOf(run.out) : MediaRemuxPlan{};
    std::lock_guard lock(mutex_);
    plans_[key] = plan;
    return plan;
}

// Failures and timeouts are stored as false as well, so the program is not asked again until its
// key changes. The line break put before the output lets an option on the very first line match.
bool FFmpegOptions::knowsFpsMode(const std::string& ffmpeg) {
    const std::string key = mediaRemuxKey(ffmpeg);
    {
        std::lock_guard lock(mutex_);
        if (auto it = fpsMode_.find(key); it != fpsMode_.end()) return it->second;
        ++probes_;
    }
    CapturedChild child;
    child.application = ffmpeg;
    child.commandLine = buildCommandLine({ffmpeg, "-hide_banner", "-h", "long"});
    child.limit = limit_;
    auto run = runCaptured(child);
    // One option a line, each line beginning with its name ("-fps_mode" or "-fps_mode[:<stream_spec>]").
    const bool knows = run && !run->timedOut && run->exitCode == 0 &&
                       ("\n" + run->out).find("\n-fps_mode") != std::string::npos;
    std::lock_guard lock(mutex_);
    fpsMode_[key] = knows;
    return knows;
}

std::vector<std::string> liveStreamArgs(const std::string& source, double start, const MediaRemuxPlan& plan,
                                        bool knowsFpsMode) {
    std::vector<std::string> a{"-hide_banner", "-loglevel", "error", "-y", "-hwaccel", "auto"};
    // Placed before "-i", "-ss" seeks in the input instead of decoding and discarding everything
    // up to that point. A start of 12.5 becomes "12.500"; zero or less leaves the option out.
    if (start > 0) {
        a.push_back("-ss");
        a.push_back(fmt::format("{:.3f}", start));
    }
    a.insert(a.end(), {"-protocol_whitelist", "file,pipe", "-i", "file:" + source});
    if (plan.copy) {
        a.insert(a.end(), {"-c", "copy"});
        if (plan.aacBsf) a.insert(a.end(), {"-bsf:a", "aac_adtstoasc"});
    } else {
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p",
                           knowsFpsMode ? "-fps_mode" : "-vsync", "cfr", "-c:a", "aac", "-b:a", "160k"});
    }
    // The output is a pipe that can't be rewound, so empty_moov writes the header up front and the
    // media follows in fragments. The fragment duration is in microseconds, here half a second.
    // "-f mp4" is needed because "-" has no extension to tell the format.
    a.insert(a.end(), {"-movflags", "frag_keyframe+empty_moov", "-frag_duration", "500000", "-f", "mp4", "-"});
    return a;
}

}  // namespace tarvok
