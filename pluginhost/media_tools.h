// ffmpeg and ffprobe for the media pages: finding them for a plug-in, asking ffprobe what a file
// holds, whether the web view plays a file without help, and whether a live stream can copy the
// streams into fragmented MP4 or must re-encode them; the live stream's ffmpeg arguments.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct ActionManifest;

// (ffmpeg, ffprobe), each empty when not found: the manifest's "ffmpeg" (relative to the plug-in
// folder), "vendor\ffmpeg.exe" of the plug-in folder, then "ffmpeg" on the search path; ffprobe
// beside an absolute ffmpeg, else "ffprobe" on the search path.
std::pair<std::string, std::string> resolveFFmpegPair(const ActionManifest& m);

// A program name resolved as the command interpreter does: a path must name an existing file (".exe"
// added when it has no extension); a bare name is searched on the search path. Empty when not found.
std::string lookPathExe(const std::string& name);

// Whether the web view plays the combination by itself: "mp4", "m4v" or "webm" with H.264, VP8,
// VP9 or AV1 video and no audio or AAC, MP3, Opus, Vorbis or FLAC audio.
bool mediaIsDirect(std::string_view ext, std::string_view vcodec, std::string_view acodec);

// What ffprobe's JSON says of a file: the format's duration and the last audio and video streams.
struct MediaProbe {
    double duration = 0;
    std::string vcodec, acodec;
    int64_t width = 0, height = 0;
};
MediaProbe parseMediaProbe(std::string_view json);

struct MediaProbeRun {
    std::string out, err;
    bool ok = false;     // exit code 0
    std::string failure;  // why not, when !ok
};
// Runs ffprobe hidden, in the program's job and under `limit`, with "-show_format" when
// `withFormat`, reading only plain files.
MediaProbeRun runFFprobe(const std::string& ffprobe, const std::string& source, bool withFormat,
                         std::chrono::milliseconds limit);

struct MediaRemuxPlan {
    bool copy = false;     // the streams can be copied into MP4
    bool aacBsf = false;   // with the ADTS-to-ASC filter on the audio
    bool operator==(const MediaRemuxPlan&) const = default;
};
// The decision on ffprobe's "-show_streams" JSON: H.264 video with no audio or with MP3 copies,
// with AAC copies through the filter; everything else (and output that does not parse) re-encodes.
MediaRemuxPlan mediaRemuxPlanOf(std::string_view json);

// The 64-bit FNV-1a hash of the path continued over the decimal text of size XOR modification
// time (ns since 1970; 0 when the attributes can't be read), in decimal.
std::string mediaRemuxKey(const std::string& path);

// Plans by source key for the life of the process; a failed probe is remembered as re-encoding.
class MediaRemuxPlans {
public:
    explicit MediaRemuxPlans(std::chrono::milliseconds probeLimit = std::chrono::seconds(10)) : limit_(probeLimit) {}
    MediaRemuxPlan planFor(const std::string& ffprobe, const std::string& source);
    size_t probes() const { return probes_; }

private:
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::map<std::string, MediaRemuxPlan> plans_;
    size_t probes_ = 0;
};

// What an ffmpeg program takes, asked once per program (its path, size and time) for the life of
// the process: whether it knows "-fps_mode", which its builds since 5.1 have, from the options its
// long help lists. A program that can't be asked counts as an older one.
class FFmpegOptions {
public:
    explicit FFmpegOptions(std::chrono::milliseconds limit = std::chrono::seconds(10)) : limit_(limit) {}
    bool knowsFpsMode(const std::string& ffmpeg);
    size_t probes() const { return probes_; }

private:
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::map<std::string, bool> fpsMode_;
    size_t probes_ = 0;
};

// ffmpeg's arguments for a live fragmented-MP4 stream of `source` from `start` seconds to its
// standard output. ffmpeg reads only plain files and pipes, and the source is always taken as a
// file name. A re-encoding keeps a constant frame rate: "-fps_mode cfr" for an ffmpeg that
// `knowsFpsMode`, else the older spelling "-vsync cfr".
std::vector<std::string> liveStreamArgs(const std::string& source, double start, const MediaRemuxPlan& plan,
                                        bool knowsFpsMode);

}  // namespace tarvok
