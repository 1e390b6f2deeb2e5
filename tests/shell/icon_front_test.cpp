// The icon front's routing and caches with recorded extractions: memory cache, page batches, the
// extraction lock's bound, network substitutes and their better icons, the network icon file
// across restarts, slow-disk provisional icons. The collaborators that would ask the shell are
// replaced where the behaviour under test is the front's own (the shell routes themselves are
// tested on real files in icon_routes_test).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "fs/location_owner.h"
#include "shell/icon_front.h"
#include "shell/shell_windows.h"
#include "shell/type_icons_windows.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono_literals;

namespace {

// Extraction that answers "ICON path size", counts its calls and can hold them until released.
struct Extractions {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, int>> calls;
    bool hold = false;
    int inside = 0;
    std::function<std::string(const std::string&, int)> answer = [](const std::string& p, int s) {
        return "ICON " + p + " " + std::to_string(s);
    };

    IconExtractor fn() {
        return [this](const std::string& path, int size, const std::function<bool()>&) {
            std::unique_lock lock(mu);
            calls.emplace_back(path, size);
            ++inside;
            cv.notify_all();
            cv.wait(lock, [this] { return !hold; });
            --inside;
            auto reply = answer;
            lock.unlock();
            return reply(path, size);
        };
    }
    void release() {
        std::lock_guard lock(mu);
        hold = false;
        cv.notify_all();
    }
    void waitInside(int n) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return inside >= n; });
    }
    size_t count() {
        std::lock_guard lock(mu);
        return calls.size();
    }
    size_t countOf(const std::string& path) {
        std::lock_guard lock(mu);
        size_t n = 0;
        for (auto& c : calls) n += c.first == path;
        return n;
    }
};

struct Events {
    std::mutex mu;
    std::vector<nlohmann::json> ready;
    std::function<void(const std::string&, const nlohmann::json&)> fn() {
        return [this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(mu);
            if (name == "netIconReady") ready.push_back(payload);
        };
    }
    std::vector<nlohmann::json> take() {
        std::lock_guard lock(mu);
        return std::exchange(ready, {});
    }
};

struct Rig {
    Extractions ex;
    Events events;
    IconFrontOptions opt;
    std::shared_ptr<IconFront> front;
    std::string netFile;

    explicit Rig(const std::string& netIconsFile, std::function<void(IconFrontOptions&)> tune = {}) : netFile(netIconsFile) {
        opt.extract = ex.fn();
        opt.emit = events.fn();
        opt.typeIcon = [](const std::string& ext) { return ext.empty() ? std::string() : "TYPE " + ext; };
        // Every file drawn by itself, unless a test says which types share one icon.
        opt.sharedIconType = [](const std::string&) { return std::string(); };
        opt.stockIcon = [](int id) { return "STOCK " + std::to_string(id); };
        opt.stockIconLarge = [](int id, int size) { return "STOCK " + std::to_string(id) + " " + std::to_string(size); };
        opt.isRemoteDrive = [](char letter) { return letter == 'N'; };
        opt.seekPenalty = [](char) { return SeekPenaltyAnswer{}; };
        opt.netIconsFile = netIconsFile;
        // The batch deadline's clock stands still unless a test moves it, so a loaded machine
        // never cuts a batch short in a test that is not about the budget.
        opt.clock = [] { return std::chrono::steady_clock::time_point{}; };
        if (tune) tune(opt);
        front = IconFront::create(opt);
    }
    ~Rig() {
        ex.release();
        front->waitIdle();
    }
};

std::string stock(int id, int size) { return "STOCK " + std::to_string(id) + " " + std::to_string(size); }

}  // namespace

TEST(IconFront, MemoryCacheHitsAndEviction) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"));
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "C:\\data\\a.txt", 48, false), "ICON C:\\data\\a.txt 48");
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "  C:/data/./a.txt ", 48, false), "ICON C:\\data\\a.txt 48");  // cleaned path, same key
    EXPECT_EQ(rig.ex.count(), 1u);
    rig.front->getIcon(test::noOwners(), "C:\\data\\a.txt", 32, false);
    EXPECT_EQ(rig.ex.count(), 2u);  // another size is another key

    rig.ex.answer = [](const std::string&, int) { return std::string(); };
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "C:\\data\\none.txt", 48, false), "");
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "C:\\data\\none.txt", 48, false), "");
    EXPECT_EQ(rig.ex.countOf("C:\\data\\none.txt"), 2u);  // failures are not cached

    IconMemoryCache cache;
    for (int i = 0; i < 1025; ++i) cache.store("k" + std::to_string(i), "v");
    cache.store("k1024", "again");  // a known key keeps its place
    EXPECT_EQ(cache.size(), 768u);
    EXPECT_FALSE(cache.lookup("k256"));
    EXPECT_EQ(cache.lookup("k257"), "v");
    EXPECT_EQ(cache.lookup("k1024"), "again");
    cache.store("empty", "");
    EXPECT_FALSE(cache.lookup("empty"));
}

TEST(IconFront, PageBatchPositionsAndKeys) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"));
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) paths.push_back("C:\\b\\f" + std::to_string(i) + ".txt");
    paths[3] = "   ";
    paths[29] = paths[0];  // passed twice: the last position's result stands
    const auto out = rig.front->getIcons(test::noOwners(), paths, 32, {true});
    EXPECT_EQ(out.size(), 29u);
    EXPECT_EQ(out["   "], "");
    EXPECT_EQ(out["C:\\b\\f1.txt"], "ICON C:\\b\\f1.txt 32");
    EXPECT_EQ(out["C:\\b\\f23.txt"], "ICON C:\\b\\f23.txt 32");
    EXPECT_EQ(out["C:\\b\\f24.txt"], "");
    EXPECT_EQ(out[paths[0]], "");
    EXPECT_EQ(rig.ex.count(), 23u);  // positions 0..23 less the blank one
}

TEST(IconFront, PageBatchStopsAtItsBudget) {
    test::ScratchDir dir("icf");
    std::atomic<int64_t> fakeMs{0};
    Rig rig(dir.file("net.json"), [&](IconFrontOptions& o) {
        o.clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fakeMs.load())); };
    });
    rig.ex.answer = [&](const std::string& p, int) {
        fakeMs += 900;  // every extraction takes 900 ms on this clock
        return "ICON " + p;
    };
    const auto out = rig.front->getIcons(test::noOwners(), {"C:\\x\\a.txt", "C:\\x\\b.txt", "C:\\x\\c.txt"}, 32, {});
    EXPECT_EQ(out["C:\\x\\a.txt"], "ICON C:\\x\\a.txt");  // the first position always runs
    EXPECT_EQ(out["C:\\x\\b.txt"], "");
    EXPECT_EQ(out["C:\\x\\c.txt"], "");
    EXPECT_EQ(rig.ex.count(), 1u);
}

TEST(IconFront, HungExtractionHoldsOthersOnlyForTheBound) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"), [](IconFrontOptions& o) { o.lockBound = 50ms; });
    const std::string hungPath = "C:\\h\\hung.txt";
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, letGo = false;
    rig.ex.answer = [&](const std::string& p, int) {
        if (p == hungPath) {  // this extraction never returns until the test lets it
            std::unique_lock l(m);
            inside = true;
            cv.notify_all();
            cv.wait(l, [&] { return letGo; });
        }
        return "ICON " + p;
    };
    std::string first;
    std::thread hung([&] { first = rig.front->getIcon(test::noOwners(), hungPath, 32, false); });
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return inside; });
    }
    // The first extraction is stuck holding the lock; a later request still gets its icon.
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "C:\\h\\next.txt", 32, false), "ICON C:\\h\\next.txt");
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "C:\\h\\third.txt", 32, false), "ICON C:\\h\\third.txt");
    {
        std::lock_guard l(m);
        letGo = true;
    }
    cv.notify_all();
    hung.join();
    EXPECT_EQ(first, "ICON " + hungPath);
}

TEST(IconFront, NetworkFileGetsItsTypeIconThenTheBetterOne) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"));
    const std::string file = "N:\\share\\report.docx";
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), file, 48, false), "TYPE docx");  // at once, no "~"
    rig.front->waitIdle();
    const auto ready = rig.events.take();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], (nlohmann::json{{"path", file}, {"size", 48}}));
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), file, 48, false), "ICON " + file + " 256");  // extracted at 256
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), file, 16, false), "ICON " + file + " 256");  // every size reuses it
    EXPECT_EQ(rig.ex.countOf(file), 1u);

    // A folder on a share: the stock folder at the shell's size, nothing extracted.
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "N:\\share\\sub", 96, true), "STOCK 3");
    EXPECT_EQ(rig.ex.countOf("N:\\share\\sub"), 0u);
}

TEST(IconFront, ExtensionlessNetworkFileGetsItsBetterIconToo) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"));
    const std::string file = "\\\\srv\\share\\README";
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), file, 48, false), stock(kStockFolder, 48));  // the substitute of its shape
    rig.front->waitIdle();
    EXPECT_EQ(rig.events.take().size(), 1u);
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), file, 48, false), "ICON " + file + " 256");
}

TEST(IconFront, SlowNetworkRootAndClassPathsGetTheStockSubstitute) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"));
    rig.ex.hold = true;  // the share does not answer within the wait
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "\\\\srv\\share", 48, true), stock(kStockNetworkDrive, 48));
    // The Recycle Bin's shell path in any case is its class path, on the same route.
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "SHELL:::recyclebinfolder", 32, true), stock(kStockNetworkDrive, 32));
    rig.ex.release();
    rig.front->waitIdle();
    EXPECT_EQ(rig.ex.countOf("::{645FF040-5081-101B-9F08-00AA002F954E}"), 1u);
    EXPECT_EQ(rig.events.take().size(), 2u);
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "\\\\srv\\share", 48, true), "ICON \\\\srv\\share 256");
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "shell:::RecycleBinFolder", 32, true),
              "ICON ::{645FF040-5081-101B-9F08-00AA002F954E} 256");
}

TEST(IconFront, NetworkIconsSurviveARestart) {
    test::ScratchDir dir("icf");
    const std::string netFile = dir.file("netcache\\neticons.json");
    {
        Rig rig(netFile);
        rig.front->getIcon(test::noOwners(), "N:\\a\\one.txt", 32, false);
        rig.front->waitIdle();
        rig.front->netIcons().flush();
    }
    auto doc = nlohmann::json::parse(readFile(netFile).value_or("{}"), nullptr, false);
    ASSERT_TRUE(doc.contains("items"));
    ASSERT_EQ(doc["items"].size(), 1u);
    EXPECT_EQ(doc["items"][0]["path"], "N:\\a\\one.txt");
    EXPECT_EQ(doc["items"][0]["b64"], "ICON N:\\a\\one.txt 256");

    Rig again(netFile);
    EXPECT_EQ(again.front->getIcon(test::noOwners(), "N:\\a\\one.txt", 48, false), "ICON N:\\a\\one.txt 256");
    EXPECT_EQ(again.ex.count(), 0u);  // from the file, not extracted again
}

TEST(IconFront, NetworkIconFileAgeAndCount) {
    test::ScratchDir dir("icf");
    const std::string netFile = dir.file("neticons.json");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    nlohmann::json items = nlohmann::json::array();
    items.push_back({{"path", "N:\\old.txt"}, {"b64", "OLD"}, {"ts", now - 8 * 86400}});
    for (int i = 0; i < 70; ++i)
        items.push_back({{"path", "N:\\f" + std::to_string(i) + ".txt"}, {"b64", "B" + std::to_string(i)}, {"ts", now - 60}});
    ASSERT_TRUE(writeFileAtomic(netFile, nlohmann::json{{"items", items}}.dump()));

    Rig rig(netFile);
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "N:\\f69.txt", 32, false), "B69");
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "N:\\old.txt", 32, false), "TYPE txt");  // 8 days old: not loaded
    rig.front->waitIdle();
    rig.front->netIcons().flush();
    auto doc = nlohmann::json::parse(readFile(netFile).value_or("{}"), nullptr, false);
    ASSERT_EQ(doc["items"].size(), 64u);
    EXPECT_EQ(doc["items"][0]["path"], "N:\\f7.txt");  // the newest 63 of the file ...
    EXPECT_EQ(doc["items"][63]["path"], "N:\\old.txt");  // ... and the new extraction
    EXPECT_EQ(doc["items"][63]["b64"], "ICON N:\\old.txt 256");
}

TEST(IconFront, ClearIconCacheEmptiesEveryCache) {
    test::ScratchDir dir("icf");
    const std::string netFile = dir.file("neticons.json");
    Rig rig(netFile);
    rig.front->getIcon(test::noOwners(), "C:\\l\\a.txt", 32, false);
    rig.front->getIcon(test::noOwners(), "N:\\n\\b.txt", 32, false);
    rig.front->waitIdle();
    // memory: a.txt; network: b.txt pending and kept
    EXPECT_EQ(rig.front->clearCaches(), 3u);
    EXPECT_EQ(rig.front->clearCaches(), 0u);
    rig.front->getIcon(test::noOwners(), "C:\\l\\a.txt", 32, false);
    EXPECT_EQ(rig.ex.countOf("C:\\l\\a.txt"), 2u);
    // The next save writes only what was extracted after the clear.
    rig.front->getIcon(test::noOwners(), "N:\\n\\c.txt", 32, false);
    rig.front->waitIdle();
    rig.front->netIcons().flush();
    auto doc = nlohmann::json::parse(readFile(netFile).value_or("{}"), nullptr, false);
    ASSERT_EQ(doc["items"].size(), 1u);
    EXPECT_EQ(doc["items"][0]["path"], "N:\\n\\c.txt");
}

TEST(IconFront, SlowDiskProvisionalIconsAndTheirLimit) {
    test::ScratchDir dir("icf");
    std::atomic<int> queries{0};
    Rig rig(dir.file("net.json"), [&](IconFrontOptions& o) {
        o.seekPenalty = [&](char letter) {
            ++queries;
            return SeekPenaltyAnswer{letter == 'D', true};
        };
    });
    rig.ex.hold = true;
    std::vector<std::string> all;
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<std::string> paths;
        for (int i = 0; i < 24; ++i) paths.push_back("D:\\disk\\f" + std::to_string(batch * 24 + i) + ".jpg");
        const auto out = rig.front->getIcons(test::noOwners(), paths, 48, {});
        for (auto& p : paths) EXPECT_EQ(out[p], "~TYPE jpg") << p;  // at once, provisional
        all.insert(all.end(), paths.begin(), paths.end());
    }
    EXPECT_EQ(rig.front->slowInFlight(), 48u);  // the rest start theirs once the set empties
    EXPECT_EQ(queries.load(), 1);                // one query per drive letter
    // Folders on the drive take the ordinary path.
    rig.ex.release();
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "D:\\disk\\sub", 48, true), "ICON D:\\disk\\sub 48");
    rig.front->waitIdle();
    EXPECT_EQ(rig.front->slowInFlight(), 0u);
    EXPECT_EQ(rig.events.take().size(), 48u);
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), all[0], 48, false), "ICON D:\\disk\\f0.jpg 48");  // from the memory cache
    EXPECT_EQ(rig.front->getIcons(test::noOwners(), {all[60]}, 48, {})[all[60]], "~TYPE jpg");     // starts its own now
    rig.front->waitIdle();
}

TEST(IconFront, SlowDiskWaitGivesTheFinalIconAndSameIconSendsNoEvent) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"), [](IconFrontOptions& o) { o.seekPenalty = [](char) { return SeekPenaltyAnswer{true, true}; }; });
    // A caller that waits long enough gets the real icon, unmarked.
    EXPECT_EQ(rig.front->getIconWait(test::noOwners(), "E:\\w\\a.png", 32, false, 60s), "ICON E:\\w\\a.png 32");
    rig.front->waitIdle();
    EXPECT_EQ(rig.events.take().size(), 1u);
    // A real icon equal to its type icon: no event; the next request is a cache hit.
    rig.ex.answer = [](const std::string&, int) { return std::string("TYPE txt"); };
    EXPECT_EQ(rig.front->getIcons(test::noOwners(), {"E:\\w\\b.txt"}, 32, {})["E:\\w\\b.txt"], "~TYPE txt");
    rig.front->waitIdle();
    EXPECT_TRUE(rig.events.take().empty());
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "E:\\w\\b.txt", 32, false), "TYPE txt");
    EXPECT_EQ(rig.ex.countOf("E:\\w\\b.txt"), 1u);
}

TEST(IconFront, RotationalAnswersAreKeptOnlyWhenDefinite) {
    int asked = 0;
    SeekPenaltyAnswer next{};
    std::chrono::steady_clock::time_point now{};
    RotationalDrives drives(
        [&](char) {
            ++asked;
            return next;
        },
        [&] { return now; });
    EXPECT_FALSE(drives.volumeIsRotational("d:\\"));
    EXPECT_FALSE(drives.volumeIsRotational("D"));
    EXPECT_EQ(asked, 1);  // no answer: not asked again at once ...
    now += 31s;
    next = {true, true};
    EXPECT_TRUE(drives.volumeIsRotational(" D: "));  // ... but after a while
    next = {false, true};
    now += 1h;
    EXPECT_TRUE(drives.volumeIsRotational("D:/"));
    EXPECT_EQ(asked, 2);  // definite: kept
    for (const char* bad : {"", "DD", "1:", "\\\\srv"}) EXPECT_FALSE(drives.volumeIsRotational(bad)) << bad;
    EXPECT_FALSE(drives.shouldUseSlowIcon("D:\\x.txt", true));
    EXPECT_TRUE(drives.shouldUseSlowIcon("D:\\x.txt", false));
    EXPECT_FALSE(drives.shouldUseSlowIcon("\\\\srv\\share\\x.txt", false));
    EXPECT_FALSE(drives.shouldUseSlowIcon("::{645FF040-5081-101B-9F08-00AA002F954E}", false));

    // The real query: Wine's volumes give no answer, and a drive that does not exist none either.
    EXPECT_FALSE(querySeekPenalty('Q').definite);
}

TEST(IconFront, StockSubstituteShapes) {
    auto stockLarge = [](int id, int size) { return stock(id, size); };
    const std::pair<const char*, std::string> cases[] = {
        {"\\\\srv", stock(kStockNetworkDrive, 48)},
        {"\\\\srv\\share\\", stock(kStockNetworkDrive, 48)},
        {"N:", stock(kStockNetworkDrive, 48)},
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", stock(kStockNetworkDrive, 48)},
        {"\\\\srv\\share\\a.txt", stock(kStockDocument, 48)},
        {"\\\\srv\\share\\dir", stock(kStockFolder, 48)},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(stockIconForTarget(path, 48, stockLarge), want) << path;
}

TEST(IconFront, DeviceWebDavAndPluginPathsGoToTheirOwners) {
    // Owners that answer with their own text, put in place for the test.
    auto device = std::make_shared<test::FakeItems>();
    device->iconTag = "DEVICE";
    auto dav = std::make_shared<test::FakeItems>();
    dav->iconTag = "DAV";
    auto failing = std::make_shared<test::FakeItems>();
    failing->failure = "离线";
    test::TestFileSystem fs;
    fs.own(LocationKind::Device, {nullptr, device, nullptr, nullptr});
    fs.own(LocationKind::WebDav, {nullptr, dav, nullptr, nullptr});
    fs.own(LocationKind::ExtFs, {nullptr, failing, nullptr, nullptr});

    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"));
    EXPECT_EQ(rig.front->getIcon(*fs.locations, " mtp://phone/DCIM/a.jpg ", 48, false), "DEVICE 48");
    EXPECT_EQ(rig.front->getIcon(*fs.locations, "mtp://phone/DCIM/a.jpg", 48, false), "DEVICE 48");
    EXPECT_EQ(device->calls().size(), 2u);  // not cached here: the owner keeps its own
    EXPECT_EQ(rig.front->getIcons(*fs.locations, {"webdav://srv/x.txt"}, 32, {})["webdav://srv/x.txt"], "DAV 32");
    EXPECT_EQ(rig.front->getIcon(*fs.locations, "extfs://plugin/x", 32, false), "");  // an owner's failure is no icon
    EXPECT_EQ(rig.ex.count(), 0u);
    EXPECT_EQ(rig.front->memory().size(), 0u);
}

// A folder of one type: the first file's extraction serves the whole type at that size, so the
// rows of a listing get their icons without an extraction each.
TEST(IconFront, FilesOfATypeDrawnByItsTypeShareOneExtraction) {
    test::ScratchDir dir("icf");
    Rig rig(dir.file("net.json"), [](IconFrontOptions& o) {
        o.sharedIconType = [](const std::string& p) { return p.ends_with(".txt") ? std::string(".txt") : std::string(); };
    });
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) paths.push_back("C:\\one\\f" + std::to_string(i) + ".txt");
    paths.push_back("C:\\one\\tool.exe");
    paths.push_back("C:\\one\\other.exe");
    const auto out = rig.front->getIcons(test::noOwners(), paths, 64, {});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[paths[i]], "ICON C:\\one\\f0.txt 64") << paths[i];
    EXPECT_EQ(out["C:\\one\\tool.exe"], "ICON C:\\one\\tool.exe 64");
    EXPECT_EQ(out["C:\\one\\other.exe"], "ICON C:\\one\\other.exe 64");
    EXPECT_EQ(rig.ex.count(), 3u);

    rig.front->getIcon(test::noOwners(), "C:\\one\\f3.txt", 32, false);  // another size is extracted once more
    EXPECT_EQ(rig.ex.count(), 4u);
    rig.front->getIcon(test::noOwners(), "C:\\one\\named.txt", 64, true);  // a folder is never drawn by its name
    EXPECT_EQ(rig.ex.countOf("C:\\one\\named.txt"), 1u);

    // An extraction that gave nothing is asked again; a cleared cache starts over.
    rig.ex.answer = [](const std::string&, int) { return std::string(); };
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "C:\\two\\a.txt", 48, false), "");
    EXPECT_EQ(rig.front->getIcon(test::noOwners(), "C:\\two\\b.txt", 48, false), "");
    EXPECT_EQ(rig.ex.countOf("C:\\two\\b.txt"), 1u);
    EXPECT_GE(rig.front->clearCaches(), 2u);
    EXPECT_EQ(rig.front->typeIcons().size(), 0u);
}

// Which types share an icon, from the registry as the shell reads it.
TEST(IconTypes, TypesThatDrawEachFileKeepTheirOwnIcons) {
    test::TestClassKey plain(".tarvokplain");
    plain.set("", "", "Tarvok.PlainDoc");
    test::TestClassKey plainClass("Tarvok.PlainDoc");
    plainClass.set("DefaultIcon", "", "C:\\icons\\doc.ico,0");
    test::TestClassKey each(".tarvokeach");
    each.set("", "", "Tarvok.EachDoc");
    test::TestClassKey eachClass("Tarvok.EachDoc");
    eachClass.set("DefaultIcon", "", "%1");
    test::TestClassKey handled(".tarvokhandled", HKEY_CURRENT_USER);
    handled.set("shellex\\IconHandler", "", "{00000000-0000-0000-0000-000000000001}");
    test::TestClassKey perceived(".tarvokseen");
    perceived.set("", "PerceivedType", "tarvokkind");
    test::TestClassKey perceivedClass("SystemFileAssociations\\tarvokkind");
    perceivedClass.set("shellex\\IconHandler", "", "{00000000-0000-0000-0000-000000000002}");
    SharedIconTypes types;

    test::ScratchDir dir("icontypes");
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.TarvokPlain", ".tarvokplain"},
        {"notes.txt", ".txt"},
        {"a.tarvokeach", ""},
        {"a.tarvokhandled", ""},
        {"a.tarvokseen", ""},
        {"setup.exe", ""},
        {"app.ICO", ""},
        {"go.lnk", ""},
        {"README", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFileAtomic(dir.file(c.name), "x"));
        EXPECT_EQ(types.typeOf(dir.file(c.name)), c.type) << c.name;
    }
    // What is not a file there has no type's icon.
    EXPECT_EQ(types.typeOf(dir.file("missing.txt")), "");
    ASSERT_TRUE(createDirs(dir.file("folder.txt")));
    EXPECT_EQ(types.typeOf(dir.file("folder.txt")), "");
}
