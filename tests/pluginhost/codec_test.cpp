// Codec plug-ins against the fixture decoder (tests/fixtures/codecfix): the routes from the
// manifests, decoding through the real child with its cache, failure memo, slots and daily log.
#include <winsock2.h>
#include <windows.h>

#include <winioctl.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "base/base64.h"
#include "base/files.h"
#include "base/paths.h"
#include "pluginhost/codec_service.h"
#include "shell/image_decode.h"
#include "plugins/plugin_folders.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A hand-moved clock: it starts at the real time and then stands still until a test calls advance,
// so ages such as 3 s, 300 s or 30 days pass without waiting.
class FakeClock final : public CodecClock {
public:
    Clock::time_point now() override { return Clock::time_point(Clock::duration(at.load())); }
    void advance(Clock::duration d) { at += d.count(); }
    // Ticks since the epoch, which now() turns back into a time point. Atomic because the tests
    // call the service from several threads, and a read there must not race with advance.
    std::atomic<Clock::duration::rep> at{Clock::now().time_since_epoch().count()};
};

std::string codecfixExe() { return joinPath(joinPath(exeDir(), "fixtures"), "codecfix.exe"); }

// The one-line text the fixture decoder takes as a picture: tvki("png", 600, 300) gives "TVKI png
// 600 300 200 40 10" and a newline. The mode word picks how the child behaves, the failing,
// hanging and waiting modes included.
std::string tvki(const std::string& mode, int w = 40, int h = 20) {
    return "TVKI " + mode + " " + std::to_string(w) + " " + std::to_string(h) + " 200 40 10\n";
}

// Doubles each backslash so that a Windows path can stand inside a JSON string: C:\a becomes
// C:\\a. Nothing else is escaped.
std::string jsonPath(std::string p) {
    std::string out;
    for (char c : p) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// Decodes what follows the first comma of a data URL. Without a comma, or with bad Base64, the
// result is empty, so a failed decode ("") passes through here without throwing.
std::string decodedBytes(const std::string& dataUrl) {
    auto comma = dataUrl.find(',');
    if (comma == std::string::npos) return {};
    return decodeBase64(dataUrl.substr(comma + 1)).value_or("");
}

// A plug-in root with one codec plug-in "tvk" for ".tvki" and a scratch cache, work and run folder.
struct CodecBench {
    // Declared first because root and runs are built from it; members are destroyed in reverse
    // order, so the service goes before the folder it works in.
    test::ScratchDir scratch{"codec"};
    std::string root = scratch.file("plugins");
    std::string runs = scratch.file("runs");
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<PluginFolders> folders;
    std::unique_ptr<CodecService> svc;

    // The limit is the time one decoder run may take. It is a parameter so that the hanging
    // decoder can be cut off soon, while the other tests keep the generous 20 s.
    explicit CodecBench(std::chrono::milliseconds limit = 20s) {
        // The extension is written with spaces, a dot and capitals on purpose: every test that
        // opens a plain ".tvki" file also relies on the service normalizing it.
        test::writePlugin(root, "a-tvk", R"({"id":"tvk","name":"TVK","type":"codec","cmd":")" + jsonPath(codecfixExe()) +
                                             R"(","exts":[" .TVKI ","tvk2"],"viewer":true})");
        EXPECT_TRUE(createDirs(runs));
        // The child inherits this variable and leaves its traces in the folder it names, so it
        // must be set before the first decode. It belongs to the whole process: two benches alive
        // at once would share the folder set last.
        SetEnvironmentVariableW(L"CODECFIX_DIR", toWideLocal(runs).c_str());
        folders = std::make_shared<PluginFolders>(test::foldersOf(root, "builtin"));
        CodecConfig c;
        c.folders = folders;
        c.clock = clock;
        c.cacheDir = scratch.file("thumbcache");
        c.workDir = scratch.file("work");
        c.decodeLimit = limit;
        svc = std::make_unique<CodecService>(c);
    }
    // A null value deletes the variable, so a later test does not inherit the folder of this one.
    ~CodecBench() { SetEnvironmentVariableW(L"CODECFIX_DIR", nullptr); }
    // Widens byte by byte, which keeps a path intact only while it is plain ASCII.
    static std::wstring toWideLocal(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    std::string file(const std::string& name, const std::string& content) {
        const std::string p = scratch.file(name);
        test::writeBytes(p, content);
        return p;
    }
    // Counts decoder starts by the "start-" files in the run folder. The count only grows during a
    // test, so later checks compare it with a value taken just before. The "release" file in the
    // same folder does not match the prefix.
    size_t runCount() const {
        size_t n = 0;
        for (const auto& name : test::namesIn(runs)) n += name.rfind("start-", 0) == 0;
        return n;
    }
    // The log path for the fake clock's local day, so it must be asked for again after advance: a
    // step over midnight leads to another file. tm_year counts from 1900 and tm_mon from 0, hence
    // the two additions.
    std::string todayLog() const {
        std::time_t t = Clock::to_time_t(clock->now());
        std::tm tm{};
        localtime_s(&tm, &t);
        char name[64];
        std::snprintf(name, sizeof name, "codec-%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        return joinPath(joinPath(root, "error_logs"), name);  // the plug-ins root of the plug-in folder
    }
};

// Polls for up to 3000 × 10 ms, about 30 s, then evaluates the condition once more, so it must
// stay true once it is. The ASSERT leaves only this helper: on a time-out the test is marked
// failed but its caller runs on.
void waitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(cond());
}

TEST(CodecRoutes, FirstFolderWinsAndOtherTypesNeverView) {
    test::ScratchDir scratch("routes");
    const std::string root = scratch.file("plugins");
    const std::string exe = jsonPath(codecfixExe());
    // Folder order decides, not priority: "b-heic" has 100 against -5 but sorts after "a-heic", so
    // it stays listed and never gets "heic". The capitals in the type do not matter.
    test::writePlugin(root, "b-heic", R"({"id":"b","type":"CODEC","cmd":"x.exe","exts":["heic"],"priority":100})");
    test::writePlugin(root, "a-heic", R"({"id":"a","name":"A","type":"codec","cmd":"x.exe","exts":["HEIC",".Avif",""],"viewer":true,"priority":-5})");
    // An action plug-in gets a route through codecExts, but its viewer flag is dropped: the
    // manifest says true and the route must say false.
    test::writePlugin(root, "c-act", R"({"id":"c","type":"action","cmd":"x.exe","label":"L","codecExts":["jxl"],"viewer":true})");
    test::writePlugin(root, "d-act", R"({"id":"d","type":"action","cmd":"x.exe","label":"L"})");
    // This manifest and the next two all claim "qoi", and each breaks one rule: no id, exts that
    // is no array, no cmd. The single "qoi" lookup below thus shows that none of them was let in.
    test::writePlugin(root, "e-noid", R"({"type":"codec","cmd":"x.exe","exts":["qoi"]})");
    test::writePlugin(root, "f-badexts", R"({"id":"f","type":"codec","cmd":"x.exe","exts":"qoi"})");
    test::writePlugin(root, "g-nocmd", R"({"id":"g","type":"codec","exts":["qoi"]})");
    CodecConfig c;
    c.folders = std::make_shared<PluginFolders>(test::foldersOf(root, "builtin"));
    c.clock = std::make_shared<FakeClock>();
    c.cacheDir = scratch.file("cache");
    CodecService svc(c);

    auto json = svc.routesJson("");
    ASSERT_TRUE(json);
    // Compared as text, so key order and the defaults for absent fields are part of the check. The
    // empty extension of "a" stays in its list, although a lookup of "" must find nothing.
    EXPECT_EQ(*json,
              R"([{"id":"a","name":"A","version":"","desc":"","exts":["heic","avif",""],"viewer":true},)"
              R"({"id":"b","name":"","version":"","desc":"","exts":["heic"],"viewer":false},)"
              R"({"id":"c","name":"","version":"","desc":"","exts":["jxl"],"viewer":false}])");
    ASSERT_TRUE(svc.routeFor(".HEIC"));
    EXPECT_EQ(svc.routeFor(" .HEIC ")->id, "a");
    EXPECT_EQ(svc.routeFor("avif")->id, "a");
    EXPECT_EQ(svc.routeFor("jxl")->id, "c");
    EXPECT_FALSE(svc.routeFor("jxl")->viewer);
    EXPECT_FALSE(svc.routeFor("qoi"));
    EXPECT_FALSE(svc.routeFor(""));
    // A bare program name is resolved against the folder of the plug-in that won the route, not
    // against the root or the search path.
    EXPECT_EQ(resolveCodecExe(*svc.routeFor("heic")), joinPath(joinPath(root, "a-heic"), "x.exe"));
}

TEST(CodecRoutes, ChangesOnDiskCountAfterThreeSeconds) {
    CodecBench b;
    const std::string f = b.file("one.tvki", tvki("png"));
    EXPECT_NE(b.svc->thumb(f, ""), "");  // the first call fills the table
    // "0-other" sorts before "a-tvk", so it takes over "tvki" as soon as the folders are read
    // again.
    test::writePlugin(b.root, "0-other", R"({"id":"other","type":"codec","cmd":"missing.exe","exts":["tvki"]})");
    // A new file for each step: "one.tvki" is cached by now and would be answered whatever the
    // routes say.
    const std::string g = b.file("two.tvki", tvki("png"));
    EXPECT_NE(b.svc->thumb(g, ""), "") << "the table is younger than 3 s";
    b.clock->advance(4s);
    const std::string h = b.file("three.tvki", tvki("png"));
    // The route stays with the first plug-in even though its program is missing; the service does
    // not fall back to "a-tvk", which could decode the file.
    EXPECT_EQ(b.svc->thumb(h, ""), "") << "the new first plug-in has no decoder";
    EXPECT_NE(test::readText(b.todayLog()).find("提供者 exe 不存在："), std::string::npos);
}

TEST(CodecRoutes, ACallForAnotherRootReadsThatRootAtOnce) {
    // In the custom folder mode each call names its plug-ins root: a table built for one root a
    // moment ago says nothing about another one.
    test::ScratchDir scratch("routes-root");
    const std::string withTvk = scratch.file("with");
    const std::string without = scratch.file("without");
    test::writePlugin(withTvk, "a-tvk", R"({"id":"tvk","type":"codec","cmd":"x.exe","exts":["tvki"]})");
    ASSERT_TRUE(createDirs(without));
    CodecConfig c;
    c.folders = std::make_shared<PluginFolders>(test::foldersOf(scratch.file("builtin"), "custom"));
    // This clock is never advanced, so the table's age cannot be what causes the new reads below;
    // only the change of root can.
    c.clock = std::make_shared<FakeClock>();
    c.cacheDir = scratch.file("cache");
    CodecService svc(c);
    svc.refreshIfStale(without);
    EXPECT_FALSE(svc.routeFor("tvki"));
    svc.refreshIfStale(withTvk);
    ASSERT_TRUE(svc.routeFor("tvki"));
    EXPECT_EQ(svc.routeFor("tvki")->id, "tvk");
    // Going back to the first root must read again too, or the "tvki" route of the other root
    // would linger.
    svc.refreshIfStale(without);
    EXPECT_FALSE(svc.routeFor("tvki"));
}

TEST(CodecDecode, FullSizeKeepsPngThumbnailIsJpegAndBothAreCached) {
    CodecBench b;
    const std::string f = b.file("pic.tvki", tvki("png", 600, 300));
    const std::string full = b.svc->image(f, "");
    ASSERT_EQ(full.rfind("data:image/png;base64,", 0), 0u) << full.substr(0, 40);
    EXPECT_EQ(b.runCount(), 1u);
    // Spaces around the path are trimmed before the lookup, so both spellings share one cache
    // entry and no second decoder starts.
    EXPECT_EQ(b.svc->image("  " + f + "  ", ""), full) << "from the cache";
    EXPECT_EQ(b.runCount(), 1u);

    const std::string thumb = b.svc->thumb(f, "");
    ASSERT_EQ(thumb.rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(b.runCount(), 2u) << "thumbnails are cache entries of their own";
    auto img = decodeImage(decodedBytes(thumb), ImageFormat::Jpeg);
    ASSERT_TRUE(img);
    // The longer side is brought down to 256 and the ratio kept: 600 × 300 becomes 256 × 300 / 600
    // = 128 high.
    EXPECT_EQ(img->width, 256);
    EXPECT_EQ(img->height, 128);
    EXPECT_EQ(b.svc->thumb(f, ""), thumb);
    EXPECT_EQ(b.runCount(), 2u);
    EXPECT_TRUE(test::namesIn(b.scratch.file("work")).empty()) << "the output files are removed";

    // A JPEG decoder output is served as JPEG at full size; small pictures are not enlarged.
    const std::string j = b.file("small.tvki", tvki("jpeg", 30, 10));
    EXPECT_EQ(b.svc->image(j, "").rfind("data:image/jpeg;base64,", 0), 0u);
    auto small = decodeImage(decodedBytes(b.svc->thumb(j, "")), ImageFormat::Jpeg);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 30);

    // A touched file is decoded again.
    test::writeBytes(f, tvki("png", 600, 301));
    HANDLE h = CreateFileW(std::wstring(f.begin(), f.end()).c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    // One unit of the high half is 2^32 steps of 100 ns, about 429 s, which puts the new time
    // clearly apart from the first one even if both writes fell into the same moment.
    ft.dwHighDateTime += 1;
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    const size_t before = b.runCount();
    EXPECT_NE(b.svc->image(f, ""), "");
    EXPECT_EQ(b.runCount(), before + 1);
}

TEST(CodecDecode, FailuresAreLoggedRememberedFor300Seconds) {
    // 1500 ms ends the "hang" case quickly. The log gives whole seconds, rounded down, which is
    // why that case expects "1 秒".
    CodecBench b(1500ms);
    struct Case {
        const char* mode;
        const char* logged;
    } cases[] = {
        {"bmp", "解码进程退出码 0 但产物不是有效图片（MIME 嗅探失败）"},
        {"fail", "detail: 解码失败：unsupported layer: depth map\n"},
        {"crash", "detail: 解码失败：进程退出码 "},
        {"empty", "读取解码产物失败："},
        {"hang", "解码超时（1 秒）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode has its own file, because the memo of one failure would otherwise keep the
        // next case from starting a decoder.
        const std::string f = b.file(std::string(c.mode) + ".tvki", tvki(c.mode));
        const size_t before = b.runCount();
        EXPECT_EQ(b.svc->thumb(f, ""), "");
        EXPECT_EQ(b.runCount(), before + 1);
        const std::string log = test::readText(b.todayLog());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("] decode-thumb\npath: " + f + "\n"), std::string::npos);
        EXPECT_EQ(b.svc->thumb(f, ""), "");
        EXPECT_EQ(b.runCount(), before + 1) << "the memo silences the file";
    }
    EXPECT_EQ(test::readText(b.todayLog()).rfind("\xEF\xBB\xBF[", 0), 0u) << "a new log starts with a byte-order mark";

    // The memo is per side and ends after 300 s.
    const std::string bad = b.scratch.file("bmp.tvki");
    // The loop made this file fail as a thumbnail only, so the full-size call still starts a
    // decoder and begins a memo of its own.
    const size_t before = b.runCount();
    EXPECT_EQ(b.svc->image(bad, ""), "");
    EXPECT_EQ(b.runCount(), before + 1);
    b.clock->advance(299s);
    EXPECT_EQ(b.svc->image(bad, ""), "");
    EXPECT_EQ(b.runCount(), before + 1);
    // 301 s after the failure the memo is over. The silenced call at 299 s must not have renewed
    // it, or only 2 s would have passed and no decoder would start.
    b.clock->advance(2s);
    EXPECT_EQ(b.svc->image(bad, ""), "");
    EXPECT_EQ(b.runCount(), before + 2);
    EXPECT_NE(test::readText(b.todayLog()).find("] decode-image\n"), std::string::npos);
}

TEST(CodecDecode, NoKeyNoDecode) {
    CodecBench b;
    b.svc->refresh("");
    // Blank path, absent file and unrouted extension all end before a child is started; the zero
    // run count further down covers these three as well as the oversized picture.
    EXPECT_EQ(b.svc->thumb("   ", ""), "");
    EXPECT_EQ(b.svc->thumb(b.scratch.file("missing.tvki"), ""), "");
    EXPECT_EQ(b.svc->thumb(b.file("pic.other", tvki("png")), ""), "") << "no route";
    // 3 GiB (sparse): too large for full size, not for a thumbnail.
    const std::string big = b.file("big.tvki", tvki("png"));
    HANDLE h = CreateFileW(std::wstring(big.begin(), big.end()).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD ret = 0;
    // Marked sparse before it grows, so that the 3 GiB take up almost no disk space. OPEN_EXISTING
    // leaves the header line in place, which is why the thumbnail can still be decoded afterwards.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
    LARGE_INTEGER size;
    // The LL is needed: 3 << 30 is 3221225472, more than a 32-bit int holds.
    size.QuadPart = 3LL << 30;
    // SetEndOfFile cuts or extends at the current file pointer, so the pointer has to be moved
    // first.
    ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
    EXPECT_EQ(b.svc->image(big, ""), "");
    EXPECT_EQ(b.runCount(), 0u);
    EXPECT_NE(b.svc->thumb(big, ""), "");
    EXPECT_EQ(b.runCount(), 1u);
    EXPECT_FALSE(test::exists(b.todayLog())) << "a missing route or key is no failure";
}

TEST(CodecDecode, FourDecodersAtOnce) {
    CodecBench b;
    b.svc->refresh("");
    // Declared after the bench, so destroyed before it: a future from std::async waits for its
    // task in the destructor, and no task can outlive the service it calls.
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 6; ++i) {
        // Six different files, since calls for one file would share a single decoder. In "wait"
        // mode the child holds on until a file named "release" appears in the run folder.
        const std::string f = b.file("w" + std::to_string(i) + ".tvki", tvki("wait"));
        // f is captured by value because it ends with each pass of the loop while the task may
        // still be running.
        results.push_back(std::async(std::launch::async, [&, f] { return b.svc->thumb(f, ""); }));
    }
    waitFor([&] { return b.runCount() >= 4; });
    // Four slots are taken: the other two wait for the release, which only the test gives.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(b.runCount(), 4u);
        std::this_thread::yield();
    }
    // The file stays there, so the two decoders that start once slots are free find it at once and
    // finish too, which makes six runs.
    test::writeBytes(joinPath(b.runs, "release"), "");
    for (auto& r : results) EXPECT_EQ(r.get().rfind("data:image/jpeg", 0), 0u);
    EXPECT_EQ(b.runCount(), 6u);
}

TEST(CodecDecode, TwoDecodesOfOneFileRunOneDecoder) {
    CodecBench b;
    b.svc->refresh("");
    const std::string f = b.file("same.tvki", tvki("wait"));
    auto one = std::async(std::launch::async, [&] { return b.svc->image(f, ""); });
    auto two = std::async(std::launch::async, [&] { return b.svc->image(f, ""); });
    // One start is all there can be. Whether the second call is already waiting or arrives after
    // the release does not matter: either way it must end with the cached picture and no run of
    // its own.
    waitFor([&] { return b.runCount() >= 1; });
    test::writeBytes(joinPath(b.runs, "release"), "");
    const std::string a = one.get(), c = two.get();
    EXPECT_EQ(a.rfind("data:image/png", 0), 0u);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b.runCount(), 1u) << "the second waits for the first and takes its cache entry";
    EXPECT_FALSE(test::exists(b.todayLog()));
}

TEST(CodecDiagnose, RulesKindsAndAFixThatClearsTheMemo) {
    CodecBench b;
    // Replaces the bench's manifest before the first call fills the route table, so no clock step
    // is needed. The rule with the empty match comes first and must be passed over: taken as a
    // substring it would fit every error and give "never". The second rule shows that case is
    // ignored.
    test::writePlugin(b.root, "a-tvk", R"({"id":"tvk","name":"TVK","type":"codec","cmd":")" + jsonPath(codecfixExe()) +
        R"(","exts":["tvki"],"onFail":[{"match":"","kind":"never"},)"
        R"({"match":"UNSUPPORTED LAYER","kind":"need-fallback","message":"需要兜底解码器",)"
        R"("actions":[{"label":"下载","type":"download","value":"https://127.0.0.1/x.zip"}]}]})");
    test::writePlugin(b.root, "b-gone", R"({"id":"gone","name":"Gone","type":"codec","cmd":"gone.exe","exts":["gone"]})");
    auto diag = [&](const std::string& path) { return nlohmann::json::parse(b.svc->diagnose(path, "")); };

    const std::string broken = b.file("layer.tvki", tvki("fail"));
    auto d = diag(broken);
    EXPECT_EQ(d["kind"], "need-fallback");
    EXPECT_EQ(d["message"], "需要兜底解码器");
    EXPECT_EQ(d["raw"], "解码失败：unsupported layer: depth map");
    EXPECT_EQ(d["providerId"], "tvk");
    EXPECT_EQ(d["exeExists"], true);
    EXPECT_EQ(d["ok"], false);
    EXPECT_EQ(d["actions"], nlohmann::json::parse(R"([{"label":"下载","type":"download","value":"https://127.0.0.1/x.zip"}])"));
    EXPECT_EQ(b.runCount(), 1u);

    // No rule fits this error, so the kind falls back to "other" and the message is the service's
    // own.
    d = diag(b.file("junk.tvki", tvki("bmp")));
    EXPECT_EQ(d["kind"], "other");
    EXPECT_EQ(d["message"], "解码失败：产物不是有效图片");

    const size_t runs = b.runCount();
    d = diag(b.file("pic.none", "x"));
    EXPECT_EQ(d["kind"], "no-provider");
    EXPECT_EQ(d["message"], "没有插件接管 .none（对应编解码插件未安装或未启用，请在设置 → 插件里确认）");
    d = diag(b.file("pic.gone", "x"));
    EXPECT_EQ(d["kind"], "no-exe");
    EXPECT_EQ(d["exeExists"], false);
    EXPECT_EQ(d["actions"][0]["type"], "folder");
    // The suggested action opens the plug-in's own folder, the place where the relative "gone.exe"
    // was looked for.
    EXPECT_EQ(d["actions"][0]["value"], joinPath(b.root, "b-gone"));
    EXPECT_EQ(b.runCount(), runs) << "no decoder for a missing route or program";
    // This is the same file that todayLog() names: with no plug-in to log for, the entry goes to
    // error_logs under the plug-ins root, next to the entries of the plug-ins.
    const std::string rootLog = test::readText(joinPath(joinPath(b.root, "error_logs"), baseName(b.todayLog())));
    EXPECT_NE(rootLog.find("detail: no-provider：没有插件接管 .none\n"), std::string::npos) << rootLog;
    const std::string log = test::readText(b.todayLog());
    EXPECT_NE(log.find("] diagnose\npath: " + broken), std::string::npos);
    EXPECT_NE(log.find("detail: no-exe："), std::string::npos);

    // A failed thumbnail is silenced; a diagnosis that succeeds on any file of the extension
    // lifts the silence at once and fills the full-size cache.
    EXPECT_EQ(b.svc->thumb(broken, ""), "");
    // Taken after a first thumbnail call, so the check holds whether or not the failed diagnosis
    // had already silenced the file.
    const size_t silenced = b.runCount();
    EXPECT_EQ(b.svc->thumb(broken, ""), "");
    EXPECT_EQ(b.runCount(), silenced);
    const std::string good = b.file("good.tvki", tvki("png"));
    d = diag(good);
    EXPECT_EQ(d["ok"], true);
    EXPECT_EQ(d["message"], "解码成功（可能刚装好解码器）");
    EXPECT_EQ(b.svc->image(good, "").rfind("data:image/png", 0), 0u);
    const size_t after = b.runCount();
    // The file is still broken and the result is "" as before; only the run count tells a new
    // attempt from a silenced one.
    EXPECT_EQ(b.svc->thumb(broken, ""), "");
    EXPECT_EQ(b.runCount(), after + 1) << "decoded again despite the recent failure";
    EXPECT_TRUE(test::namesIn(b.scratch.file("work")).empty());
}

TEST(CodecCache, CleanupRemovesEntriesOlderThan30Days) {
    CodecBench b;
    const std::string f = b.file("pic.tvki", tvki("png"));
    ASSERT_NE(b.svc->image(f, ""), "");
    ASSERT_EQ(test::namesIn(b.scratch.file("thumbcache")).size(), 1u);
    b.svc->cleanupCache();
    EXPECT_EQ(test::namesIn(b.scratch.file("thumbcache")).size(), 1u);
    b.clock->advance(std::chrono::hours(24 * 29));
    b.svc->cleanupCache();
    EXPECT_EQ(test::namesIn(b.scratch.file("thumbcache")).size(), 1u);
    // 29 + 2 = 31 days in all, past the limit of 30. The two cleanups before it show that neither
    // a new entry nor one of 29 days is removed.
    b.clock->advance(std::chrono::hours(24 * 2));
    b.svc->cleanupCache();
    EXPECT_TRUE(test::namesIn(b.scratch.file("thumbcache")).empty());
}

TEST(CodecLog, RotatesAbove512KiBAndIndentsDetails) {
    auto clock = std::make_shared<FakeClock>();
    CodecLog log(clock);
    test::ScratchDir scratch("codeclog");
    std::tm tm{};
    std::time_t t = Clock::to_time_t(clock->now());
    localtime_s(&tm, &t);
    char name[64];
    // Must be the name CodecLog forms from the same clock; otherwise the filled file below would
    // not be the one it rotates.
    std::snprintf(name, sizeof name, "codec-%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const std::string file = joinPath(joinPath(scratch.path(), "error_logs"), name);
    test::writeBytes(file, std::string(600 * 1024, 'x'));
    // The first argument is a plug-in folder, and the log goes to error_logs beside it, under the
    // parent. The 600 KiB file there is over the limit, so it is moved whole to ".old" before this
    // entry is written.
    log.error(joinPath(scratch.path(), "plug"), "install", "https://x", "line one\nline two");
    EXPECT_EQ(test::readText(file + ".old").size(), 600u * 1024);
    const std::string text = test::readText(file);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF[", 0), 0u);
    // Later lines of a detail are indented by two spaces, so they cannot be taken for a new field
    // or entry; a blank line closes the entry.
    EXPECT_NE(text.find("] install\npath: https://x\ndetail: line one\n  line two\n\n"), std::string::npos) << text;
    log.error(joinPath(scratch.path(), "plug"), "install", "b", "c");
    // The search starts at byte 3, just behind the mark at the start of the file, so any hit would
    // be a second mark written by the append.
    EXPECT_EQ(test::readText(file).find("\xEF\xBB\xBF", 3), std::string::npos) << "one mark, at the start";
    // A plug-in folder at a drive root has no plug-ins root to log into.
    log.error("C:\\", "t", "p", "d");
}

}  // namespace
}  // namespace tarvok
