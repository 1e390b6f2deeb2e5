#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <condition_variable>
#include <mutex>

#include "base/paths.h"
#include "fs/dirwatch_windows.h"
#include "fs/file_service.h"
#include "base/text.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono;
using test::ScratchDir;

namespace {

using Clock = steady_clock;

// The "dirChanged" events with the time each arrived, from the watchers made with this log.
class ChangeLog {
public:
    ChangeLog() = default;
    struct Seen {
        std::string dir;
        Clock::time_point at;
        unsigned long long tick;  // the system's tick count, which other processes share
    };
    DirWatchers& watchers() { return watchers_; }
    std::vector<Seen> of(const std::string& dir) const {
        std::lock_guard lock(state_->mu);
        std::vector<Seen> out;
        for (const auto& s : state_->seen)
            if (s.dir == dir) out.push_back(s);
        return out;
    }
    // Waits until `dir` has had `count` events; false after the deadline.
    bool waitCount(const std::string& dir, size_t count, milliseconds deadline = seconds(10)) {
        std::unique_lock lock(state_->mu);
        return state_->cv.wait_for(lock, deadline, [&] {
            size_t n = 0;
            for (const auto& s : state_->seen) n += s.dir == dir;
            return n >= count;
        });
    }

private:
    // Shared with the emitter, which a watcher's late report may still reach after the log.
    struct State {
        mutable std::mutex mu;
        std::condition_variable cv;
        std::vector<Seen> seen;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    DirWatchers watchers_{emitterOf([state = state_](const std::string& name, const nlohmann::json& data) {
        if (name != "dirChanged") return;
        {
            std::lock_guard lock(state->mu);
            state->seen.push_back({data.value("dir", std::string()), Clock::now(), GetTickCount64()});
        }
        state->cv.notify_all();
    })};  // last: made once the rest is, stopped first
};

test::ProcessResult churn(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all{dir};
    all.insert(all.end(), args.begin(), args.end());
    return test::runProcess(exeDir() + "\\dir_churn.exe", all);
}

bool keysBecome(const DirWatchers& watchers, const std::vector<std::string>& want) {
    for (auto end = Clock::now() + seconds(10); Clock::now() < end;) {
        if (watchers.keys() == want) return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace

TEST(DirWatch, WatchesOnlyDrivePathsUnderOneKeyEach) {
    struct Case {
        const char* path;
        bool watchable;
    } const cases[] = {
        {"C:\\Users", true}, {"c:/users/", true}, {"C:\\", true}, {"C:", false}, {"C", false}, {"", false},
        {"\\\\server\\share", false}, {"mtp://dev/x", false}, {"webdav://h/x", false}, {"extfs://p/x", false},
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", false}, {"shell:::{x}", false}, {"relative\\dir", false},
    };
    for (const auto& c : cases) EXPECT_EQ(watchableDir(c.path), c.watchable) << c.path;
    EXPECT_EQ(dirWatchKey("C:/Data/Sub\\\\"), "c:\\data\\sub");
    EXPECT_EQ(dirWatchKey("D:\\Ärger\\ÖL"), "d:\\ärger\\öl");

    ScratchDir a("watch-a"), b("watch-b");
    std::string slashed = a.path();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    DirWatchers watchers(nullptr);
    watchers.set({"  " + a.path() + "\\  ", slashed, "C:", "\\\\localhost\\c$", "mtp://dev", b.path() + "\\missing"});
    EXPECT_EQ(watchers.keys(), std::vector<std::string>{dirWatchKey(a.path())});
    // Another set: the first folder's watcher stops, the second one's starts.
    watchers.set({b.path()});
    EXPECT_TRUE(keysBecome(watchers, {dirWatchKey(b.path())}));
    watchers.set({});
    EXPECT_TRUE(keysBecome(watchers, {}));
}

TEST(DirWatch, NameChangesByAnotherProcessReachThePageAndContentChangesDoNot) {
    ChangeLog log;
    ScratchDir dir("watch-names");
    {
        HANDLE h = CreateFileW(toWide(dir.file("data.txt")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    const std::string sent = dir.path() + "\\";  // the event names the folder as the page sent it
    log.watchers().set({sent});
    ASSERT_EQ(log.watchers().keys().size(), 1u);

    // Content alone is no change of names: nothing arrives in a span well past the quiet period.
    ASSERT_EQ(churn(dir.path(), {"write", "20"}).exitCode, 0u);
    EXPECT_FALSE(log.waitCount(sent, 1, seconds(4)));

    struct Step {
        std::vector<std::string> args;
        const char* what;
    } const steps[] = {
        {{"create", "1"}, "a created file"},
        {{"rename", "f0", "g0"}, "a renamed file"},
        {{"remove", "g0"}, "a removed file"},
    };
    size_t expected = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(churn(dir.path(), s.args).exitCode, 0u);
        EXPECT_TRUE(log.waitCount(sent, ++expected));
    }
    // A folder made inside counts as well.
    ASSERT_TRUE(CreateDirectoryW(toWide(dir.file("sub")).c_str(), nullptr));
    EXPECT_TRUE(log.waitCount(sent, ++expected));
    EXPECT_EQ(log.of(sent).size(), expected) << "one event per separate change";
}

TEST(DirWatch, QuickChangesGiveOneEvent) {
    ChangeLog log;
    ScratchDir dir("watch-ten");
    log.watchers().set({dir.path()});
    const auto start = Clock::now();
    ASSERT_EQ(churn(dir.path(), {"create", "10"}).exitCode, 0u);
    ASSERT_TRUE(log.waitCount(dir.path(), 1));
    const auto first = log.of(dir.path()).front().at;
    EXPECT_GE(first - start, milliseconds(kDirWatchQuietMs)) << "the event waits for the quiet period";
    // Nothing more comes for these ten files.
    EXPECT_FALSE(log.waitCount(dir.path(), 2, seconds(3)));
}

// A long run of changes gives a few events while it lasts, and one after its last change, so
// the pane is never left showing a listing from before that change.
TEST(DirWatch, ALongBurstGivesBoundedEventsAndTheLastChangeIsSeen) {
    ChangeLog log;
    ScratchDir dir("watch-burst");
    log.watchers().set({dir.path()});
    constexpr int kBurstMs = 3000;
    auto r = churn(dir.path(), {"burst", std::to_string(kBurstMs)});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    long made = 0;
    char last[64] = {};
    unsigned long long ended = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%ld %63s %llu", &made, last, &ended), 3) << r.out;
    ASSERT_GT(made, 50);

    // Wait for the event that follows the end of the burst.
    bool after = false;
    for (size_t n = 1; !after && log.waitCount(dir.path(), n); ++n)
        after = log.of(dir.path()).back().tick > ended;
    ASSERT_TRUE(after) << "no event after the last change";
    EXPECT_GE(log.of(dir.path()).size(), 2u) << "the burst reports while it runs";
    // The listing the page takes on that event has the last file.
    test::TestFileSystem fs;
    auto listed = ListDir(*fs.locations, dir.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(long(listed->size()), made);
    EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [&](const Entry& e) { return e.name == last; })) << last;
    // Then the events stop. The system may report the burst's last changes only after that event
    // (Wine delivers them late under load), which gives one more event once they are quiet; what
    // must not happen is a stream that goes on, or more events than the burst's length allows.
    size_t seen = log.of(dir.path()).size();
    for (int i = 0; i < 5 && log.waitCount(dir.path(), seen + 1, seconds(2)); ++i) seen = log.of(dir.path()).size();
    EXPECT_FALSE(log.waitCount(dir.path(), seen + 1, seconds(2))) << "events go on after the burst";
    EXPECT_LE(seen, size_t(kBurstMs / kDirWatchMaxWaitMs + 3)) << made << " changes";
}
