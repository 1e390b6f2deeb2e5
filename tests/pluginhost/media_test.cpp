// Media probing and remux plans against real ffmpeg and ffprobe (the Windows builds that
// scripts/setup.sh installs) on clips that ffmpeg makes from its own test sources; Live Photo
// packages made with our zip writer.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "base/child_run_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "pluginhost/media_livp.h"
#include "pluginhost/media_tools.h"
#include "plugins/manifest.h"
#include "shell/zip_archive.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;

// Used both as the program to start and as the first word of its command line, so it must be a
// full path to the executable rather than a bare name.
const std::string kFFmpeg = FFMPEG_EXE;
const std::string kFFprobe = FFPROBE_EXE;

// The clips, made once for the whole run.
class Clips {
public:
    // A function-local static is built at the first call and lives until the process ends, so the
    // tests share one directory, and a clip made by one is found by the next.
    static Clips& get() {
        static Clips c;
        return c;
    }
    std::string path(const std::string& name) { return dir_.file(name); }
    // The file name is the only cache key: when the file exists, codecArgs and audio are ignored.
    // Callers that share a name must therefore pass the same arguments, as the two users of
    // h264-aac.mkv do.
    std::string make(const std::string& name, const std::vector<std::string>& codecArgs, bool audio = true) {
        const std::string out = path(name);
        if (test::exists(out)) return out;
        std::vector<std::string> a{kFFmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=25:duration=2"};
        if (audio) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"});
        // The codec options go after both inputs and before the output name, because ffmpeg
        // applies options to the next file on the line; ahead of an -i they would be read as
        // decoder choices.
        a.insert(a.end(), codecArgs.begin(), codecArgs.end());
        a.insert(a.end(), {"-shortest", out});
        CapturedChild c;
        c.application = kFFmpeg;
        c.commandLine = buildCommandLine(a);
        c.limit = 120s;
        auto r = runCaptured(c);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this
        // function must return a string. When the child could not be run at all there is no
        // stderr, so the run's own error is shown.
        EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->err : r.error().message());
        return out;
    }

private:
    test::ScratchDir dir_{"clips"};
};

TEST(MediaTools, ToolsAreInstalled) {
    auto present = [](const std::string& p) { return GetFileAttributesW(toWide(p).c_str()) != INVALID_FILE_ATTRIBUTES; };
    ASSERT_TRUE(present(kFFmpeg)) << "scripts/setup.sh installs ffmpeg: " << kFFmpeg;
    ASSERT_TRUE(present(kFFprobe)) << "scripts/setup.sh installs ffprobe: " << kFFprobe;
}

TEST(MediaTools, ProbeDirectAndRemuxDecisionOnRealClips) {
    // direct and plan are judged separately: direct depends on container and codecs, plan on the
    // codecs alone. The plan's two flags say whether video and audio are copied, in that order.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool audio;
        const char *vcodec, *acodec;
        bool direct;
        MediaRemuxPlan plan;
    };
    // h264-aac appears as .mp4 and .mkv to show this: direct flips from true to false while the
    // plan stays {true, true}. In hevc-aac.mp4 the audio is AAC, yet both flags are false, because
    // audio is not copied once the video has to be encoded again.
    const std::vector<Case> cases = {
        {"h264-aac.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, true, "h264", "aac", true, {true, true}},
        {"h264-aac.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, true, "h264", "aac", false, {true, true}},
        {"h264-mp3.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"}, true, "h264", "mp3", false, {true, false}},
        {"h264-opus.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libopus"}, true, "h264", "opus", false, {false, false}},
        {"h264-silent.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, false, "h264", "", true, {true, false}},
        {"hevc-aac.mp4", {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-c:a", "aac"}, true, "hevc", "aac", false, {false, false}},
        {"vp9-opus.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}, true, "vp9", "opus", true, {false, false}},
        {"mpeg4.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, true, "mpeg4", "mp3", false, {false, false}},
    };
    MediaRemuxPlans plans;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = Clips::get().make(c.name, c.args, c.audio);
        MediaProbeRun run = runFFprobe(kFFprobe, clip, true, 30s);
        ASSERT_TRUE(run.ok) << run.failure << run.err;
        MediaProbe p = parseMediaProbe(run.out);
        EXPECT_EQ(p.vcodec, c.vcodec);
        EXPECT_EQ(p.acodec, c.acodec);
        EXPECT_EQ(p.width, 160);
        EXPECT_EQ(p.height, 120);
        // The sources last 2 seconds; the margin allows for encoder padding and container
        // rounding.
        EXPECT_GT(p.duration, 1.5);
        EXPECT_LT(p.duration, 2.5);
        const std::string ext = clip.substr(clip.rfind('.'));
        EXPECT_EQ(mediaIsDirect(ext, p.vcodec, p.acodec), c.direct);
        EXPECT_EQ(plans.planFor(kFFprobe, clip), c.plan);
    }
    // Plans are kept per file version; without ffprobe nothing is probed or kept.
    const size_t probes = plans.probes();
    // The loop already planned this clip, so the answer must come from the kept plans and leave
    // the probe count alone.
    EXPECT_EQ(plans.planFor(kFFprobe, Clips::get().path("h264-aac.mkv")), (MediaRemuxPlan{true, true}));
    EXPECT_EQ(plans.probes(), probes);
    // The kept plan for this clip is {true, true}, yet an empty ffprobe path gives the default
    // plan: the missing tool outranks what is remembered.
    EXPECT_EQ(plans.planFor("", Clips::get().path("h264-aac.mkv")), MediaRemuxPlan{});
    EXPECT_EQ(plans.probes(), probes);
    // A file that is no media: ffprobe fails, and the failure is remembered as re-encoding.
    test::ScratchDir scratch("probe");
    const std::string junk = scratch.file("junk.mp4");
    test::writeBytes(junk, "not a video at all");
    EXPECT_EQ(plans.planFor(kFFprobe, junk), MediaRemuxPlan{});
    EXPECT_EQ(plans.planFor(kFFprobe, junk), MediaRemuxPlan{});
    // Two requests, one probe: the failed result is kept like a good one.
    EXPECT_EQ(plans.probes(), probes + 1);
    EXPECT_FALSE(runFFprobe(kFFprobe, junk, true, 30s).ok);
}

TEST(MediaTools, DirectFormatsAndParsing) {
    // The extension matches in either case and with or without its dot, unlike the codec names.
    EXPECT_TRUE(mediaIsDirect("MP4", "h264", "aac"));
    EXPECT_TRUE(mediaIsDirect(".m4v", "av1", "flac"));
    EXPECT_TRUE(mediaIsDirect("webm", "vp8", "vorbis"));
    EXPECT_FALSE(mediaIsDirect("mp4", "H264", "aac")) << "codec names compare exactly";
    EXPECT_FALSE(mediaIsDirect("mp4", "h264", "ac3"));
    EXPECT_FALSE(mediaIsDirect("mov", "h264", "aac"));
    // Two streams of each kind show which is taken: the h264 stream supplies codec and size (640,
    // not the mjpeg's 1), and the later audio stream wins. A duration that is no number becomes 0.
    const MediaProbe p = parseMediaProbe(
        R"({"format":{"duration":"x1"},"streams":[{"codec_type":"video","codec_name":"mjpeg","width":1,"height":1},)"
        R"({"codec_type":"video","codec_name":"h264","width":640,"height":360},{"codec_type":"audio","codec_name":"aac"},)"
        R"({"codec_type":"audio","codec_name":"opus"}]})");
    EXPECT_EQ(p.duration, 0);
    EXPECT_EQ(p.vcodec, "h264");
    EXPECT_EQ(p.acodec, "opus");
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(parseMediaProbe("garbage").vcodec, "");
    // An audio stream without a codec name counts as not copyable, while the video is still
    // copied.
    EXPECT_EQ(mediaRemuxPlanOf(R"({"streams":[{"codec_type":"video","codec_name":"h264"},{"codec_type":"audio"}]})"),
              (MediaRemuxPlan{true, false}));
    EXPECT_EQ(mediaRemuxPlanOf("{"), MediaRemuxPlan{});
}

TEST(MediaTools, LiveStreamArgumentsRunInFFmpeg) {
    // This ffmpeg is older than 5.1: its constant frame rate is "-vsync cfr". It is asked once.
    FFmpegOptions options;
    const bool fpsMode = options.knowsFpsMode(kFFmpeg);
    EXPECT_FALSE(fpsMode);
    EXPECT_FALSE(options.knowsFpsMode(kFFmpeg));
    EXPECT_EQ(options.probes(), 1u);
    // The start is written with three decimals, so 12.3456 becomes 12.346. -ss and the whitelist
    // must precede -i to act on the input.
    const auto copy = liveStreamArgs("C:\\v\\a.mkv", 12.3456, {true, true}, fpsMode);
    const std::string joined = buildCommandLine(copy);
    EXPECT_NE(joined.find("-ss 12.346 -protocol_whitelist file,pipe -i file:C:\\v\\a.mkv -c copy -bsf:a aac_adtstoasc"),
              std::string::npos) << joined;
    EXPECT_EQ(joined.find("libx264"), std::string::npos);
    // A start of 0 leaves out -ss altogether, and the file: prefix keeps a name with a leading
    // dash from looking like an option.
    const std::string enc = buildCommandLine(liveStreamArgs("-x.avi", 0, {}, fpsMode));
    EXPECT_EQ(enc.find("-ss"), std::string::npos);
    EXPECT_NE(enc.find("-i file:-x.avi -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -vsync cfr -c:a aac"),
              std::string::npos) << enc;
    // Only the text is checked here; this command is not run, as the installed ffmpeg does not
    // know -fps_mode.
    const std::string newer = buildCommandLine(liveStreamArgs("-x.avi", 0, {}, true));
    EXPECT_NE(newer.find(" -pix_fmt yuv420p -fps_mode cfr -c:a aac"), std::string::npos) << newer;
    EXPECT_EQ(newer.find("-vsync"), std::string::npos);
    // A pipe cannot be rewound to fill in an MP4 index, hence the empty moov and the fragments.
    // The fragment duration is in microseconds: 500000 is half a second.
    EXPECT_NE(enc.find("-movflags frag_keyframe+empty_moov -frag_duration 500000 -f mp4 -"), std::string::npos);

    // Both forms make fragmented MP4 on standard output in this ffmpeg.
    for (const auto& [clip, plan] : std::vector<std::pair<std::string, MediaRemuxPlan>>{
             {"h264-aac.mkv", {true, true}}, {"h264-opus.mkv", {}}}) {
        SCOPED_TRACE(clip);
        const std::string src = Clips::get().make(clip, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                                         clip.find("opus") != std::string::npos ? "libopus" : "aac"});
        auto args = liveStreamArgs(src, 0.5, plan, fpsMode);
        // liveStreamArgs returns the arguments without the program, which the command line needs
        // as its first word.
        args.insert(args.begin(), kFFmpeg);
        CapturedChild c;
        c.application = kFFmpeg;
        c.commandLine = buildCommandLine(args);
        c.limit = 120s;
        // The whole video is collected in memory, so the cap is raised to 64 MiB.
        c.outputCap = 64u << 20;
        auto r = runCaptured(c);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->exitCode, 0) << r->err;
        ASSERT_GT(r->out.size(), 16u);
        // An MP4 box starts with a four-byte size followed by its type, so the first type sits at
        // offset 4.
        EXPECT_EQ(r->out.substr(4, 4), "ftyp");
        EXPECT_NE(r->out.find("moof"), std::string::npos) << "fragments";
    }
    // The source is a file name whatever it looks like: no other protocol is opened.
    CapturedChild c;
    c.application = kFFmpeg;
    auto args = liveStreamArgs("http://127.0.0.1:9/x.mp4", 0, {}, fpsMode);
    args.insert(args.begin(), kFFmpeg);
    c.commandLine = buildCommandLine(args);
    c.limit = 60s;
    auto r = runCaptured(c);
    ASSERT_TRUE(r);
    EXPECT_NE(r->exitCode, 0);
    EXPECT_TRUE(r->out.empty());
}

TEST(MediaTools, FFmpegOfAPlugin) {
    test::ScratchDir scratch("ffpair");
    ActionManifest m;
    m.dir = scratch.file("plug");
    // The named program does not exist, so the search moves on to the vendor folder. The files
    // hold only "x", as they are looked up and never run.
    m.ffmpeg = "bin\\missing.exe";
    test::writeBytes(joinPath(m.dir, "vendor\\ffmpeg.exe"), "x");
    test::writeBytes(joinPath(m.dir, "vendor\\ffprobe.exe"), "x");
    auto [ffmpeg, ffprobe] = resolveFFmpegPair(m);
    EXPECT_EQ(ffmpeg, joinPath(m.dir, "vendor\\ffmpeg.exe"));
    EXPECT_EQ(ffprobe, joinPath(m.dir, "vendor\\ffprobe.exe"));
    test::writeBytes(joinPath(m.dir, "bin\\own.exe"), "x");
    // The spaces are trimmed, .exe is added and the path is taken relative to the plug-in's
    // folder.
    m.ffmpeg = " bin\\own ";
    EXPECT_EQ(resolveFFmpegPair(m).first, joinPath(m.dir, "bin\\own.exe"));
    // vendor\ffprobe.exe still exists but is not paired with an ffmpeg from bin. The empty result
    // also requires that the machine running the test has no ffprobe on its search path.
    EXPECT_EQ(resolveFFmpegPair(m).second, "") << "no ffprobe beside it nor on the search path";
}

// Packs a folder of files filled with one repeated letter, so an extracted file is recognised by
// its size alone.
std::string livp(const test::ScratchDir& s, const std::string& name, const std::vector<std::pair<std::string, size_t>>& files) {
    const std::string item = s.file(name + ".d");
    for (const auto& [f, size] : files) test::writeBytes(joinPath(item, f), std::string(size, 'v'));
    const std::string zip = s.file(name);
    EXPECT_TRUE(writeZip(item, zip));
    return zip;
}

TEST(MediaLivp, LargestVideoOnceAndBombsRefused) {
    test::ScratchDir s("livp");
    const std::string media = s.file("media");
    // The image is the largest entry, so picking by size without looking at the type would fail;
    // the upper-case endings check that case is ignored.
    const std::string pkg = livp(s, "a.LIVP", {{"IMG.HEIC", 9000}, {"small.mov", 3000}, {"big.MOV", 5000}, {"empty.mov", 0}});
    LivpVideos videos(media);
    // A path that is no package comes back unchanged, even though no such file exists.
    EXPECT_EQ(videos.sourceOf(s.file("plain.mp4")), s.file("plain.mp4"));
    const std::string video = videos.sourceOf(pkg);
    ASSERT_EQ(video, mediaTempPathExt(media, pkg, ".mov"));
    EXPECT_EQ(test::readText(video).size(), 5000u);
    EXPECT_FALSE(test::exists(video + ".part"));
    // A second request takes the extracted file.
    test::writeBytes(video, "kept");
    EXPECT_EQ(videos.sourceOf(pkg), video);
    // Extracting again would have replaced these 4 bytes with the 5000 of big.MOV.
    EXPECT_EQ(test::readText(video), "kept");

    EXPECT_EQ(videos.sourceOf(livp(s, "novideo.livp", {{"IMG.HEIC", 10}})), "");
    const std::string notZip = s.file("bad.livp");
    test::writeBytes(notZip, "PK nothing");
    // The leading "PK" alone does not make it an archive; the answer is empty, as for a package
    // without video.
    EXPECT_EQ(videos.sourceOf(notZip), "");
    // More than the limit inflated: refused whole, nothing left behind.
    const std::string bomb = livp(s, "bomb.livp", {{"x.mov", 3u << 20}});
    const std::string target = s.file("bomb.mov");
    // The entry inflates to 3 MiB (3145728 bytes) against a limit of 1 MiB (1048576).
    EXPECT_FALSE(extractLivpVideo(bomb, target, 1u << 20));
    EXPECT_FALSE(test::exists(target));
    EXPECT_FALSE(test::exists(target + ".part"));
    // The same package passes with a 4 MiB limit, which shows that the limit caused the refusal
    // above.
    EXPECT_TRUE(extractLivpVideo(bomb, target, 4u << 20));
}

}  // namespace
}  // namespace tarvok
