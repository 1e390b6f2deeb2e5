// "session.json" and "favourite-tabs.json" on real files of the test prefix, their page
// methods, and the existence test over many paths with its time limit.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/favourites.h"
#include "app/file_service.h"
#include "app/path_check.h"
#include "app/session.h"
#include "tests/support/program_wiring.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Checks how tab sessions and favourite tabs are stored, then how the existence of many paths is
// tested under a time limit. The codec tests work on plain strings, while the page tests go
// through call(), which finds a method by name in a table built once and shared by all of them.
// TabDocuments surrounds the tests that touch the real documents, setting old content aside before
// each and restoring it after. The last group mostly gives pathsExistWithin probes of its own, so
// that order, concurrency and hanging can be steered, and ends with real paths through the page
// method.
webshell::MethodTable& table() {
    static webshell::MethodTable t = makeFileServiceTable();
    // With the program's owners of virtual paths, so they answer for them.
    static const bool bound = (bindSessionMethods(t, std::make_shared<SessionStore>(),
                                                  std::make_shared<FavouriteTabsStore>(),
                                                  tarvok::test::makeTestProgramOwners().locations),
                               true);
    (void)bound;
    return t;
}

// A name that isn't bound comes back as a failed Result, so the test reports it instead of calling
// through a null handler. The args array holds the method's arguments in order, so a method that
// takes one array needs that array wrapped in another.
Result<webshell::Json> call(std::string_view name, webshell::Json args = webshell::Json::array()) {
    const auto* h = table().byId(table().idOf(name));
    if (!h) return fail("not bound: " + std::string(name));
    return (*h)(args);
}

std::string contentOf(const std::string& path) { return readFile(path).value_or("<missing>"); }

// The real documents of the prefix: each test starts without them and puts back what was there.
class TabDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SessionStore().path();
        auto f = FavouriteTabsStore().path();
        // Both results are checked before they are dereferenced; a failure ends SetUp, and the
        // test body is not run.
        ASSERT_TRUE(s && f);
        session_ = *s;
        favourites_ = *f;
        for (const auto* p : {&session_, &favourites_}) {
            // The bytes must be read before clear() removes the file. A document that is absent
            // gets no entry, so TearDown leaves it absent.
            if (auto old = readFile(*p)) saved_.emplace_back(*p, *old);
            clear(*p);
        }
    }
    // Clearing comes first, so that a document created by the test doesn't stay behind when there
    // was none before it.
    void TearDown() override {
        clear(session_);
        clear(favourites_);
        for (const auto& [p, bytes] : saved_) writeFileAtomic(p, bytes);
    }
    // Removes whole trees, not just files, because a test may put a folder at the temporary name.
    static void clear(const std::string& p) {
        test::removeTree(p);
        test::removeTree(p + ".tmp");
    }
    std::string session_, favourites_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// The tabs differ on purpose: the first has two paths and a colour, the second one path and no
// colour key. The active index is 1 because 0 is also what a damaged document gives.
const char* kTwoTabs = R"({"tabs": [
  {"paths": ["C:\\a", ""], "activePane": 1, "splitDir": "h", "splitRatio": 30, "color": "#f00"},
  {"paths": ["D:\\"], "activePane": 0, "splitDir": "", "splitRatio": 50}], "active": 1})";

}  // namespace

TEST(SessionDocument, DecodesOldDamagedAndOddDocuments) {
    // Holds the expected number of tabs and active index. An index of 3 without any tabs stays 3,
    // so decoding doesn't fit it to the list, while an index of the wrong type becomes 0.
    struct Case {
        const char* label;
        const char* bytes;
        size_t tabs;
        int active;
    } cases[] = {
        {"whole document", kTwoTabs, 2, 1},
        {"not JSON", "{\"tabs\": [", 0, 0},
        {"empty file", "", 0, 0},
        {"an array", "[1, 2]", 0, 0},
        {"no tabs key", R"({"active": 3})", 0, 3},
        {"tabs of the wrong type", R"({"tabs": {"a": 1}, "active": "x"})", 0, 0},
        {"non-object tabs skipped", R"({"tabs": [3, {"paths": ["C:\\"]}, null]})", 1, 0},
    };
    for (const auto& c : cases) {
        SessionState s = decodeSession(c.bytes);
        EXPECT_EQ(s.tabs.size(), c.tabs) << c.label;
        EXPECT_EQ(s.active, c.active) << c.label;
    }
    // An older document: a fractional ratio, no colour, a path list with a stray number.
    SessionState old = decodeSession(R"({"tabs": [{"paths": ["C:\\x", 5, "E:\\"], "splitRatio": 62.7}], "active": 0})");
    ASSERT_EQ(old.tabs.size(), 1u);
    // The stray 5 is dropped without leaving a gap, so "E:\\" moves from index 2 to index 1.
    EXPECT_EQ(old.tabs[0].paths, (std::vector<std::string>{"C:\\x", "E:\\"}));
    // The fraction is cut off, not rounded: 62.7 gives 62.
    EXPECT_EQ(old.tabs[0].splitRatio, 62);
    EXPECT_EQ(old.tabs[0].color, "");
}

TEST(SessionDocument, EncodesWithTwoSpacesAndLeavesAnEmptyColourOut) {
    SessionState s = decodeSession(kTwoTabs);
    auto text = encodeSession(s);
    ASSERT_TRUE(text);
    // A line break, exactly two spaces and then the key: compact output or a wider indent would
    // not match.
    EXPECT_NE(text->find("\n  \"tabs\": ["), std::string::npos) << *text;
    Json doc = Json::parse(*text);
    EXPECT_EQ(doc["tabs"][0]["color"], "#f00");
    EXPECT_FALSE(doc["tabs"][1].contains("color"));
    EXPECT_EQ(decodeSession(*text), s) << "a written document reads back unchanged";
}

TEST(FavouriteDocument, DecodesTheArrayAndSkipsWhatIsNotARecord) {
    auto list = decodeFavourites(R"([{"name": "工作", "paths": ["C:\\w", ""], "splitDir": "v", "splitRatio": 40,
        "created": 1765800000123}, "junk", {"name": 7, "paths": "C:\\"}])");
    // Only "junk" is dropped. The third element is an object, so it stays as a record whose
    // wrongly typed name and paths read as empty.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "工作");
    EXPECT_EQ(list[0].paths.size(), 2u);
    EXPECT_EQ(list[0].created, 1765800000123LL) << "a creation time beyond 32 bits survives";
    EXPECT_EQ(list[1].name, "");
    EXPECT_TRUE(list[1].paths.empty());
    for (const char* broken : {"", "{\"name\": \"x\"}", "[{\"name\": "})
        EXPECT_TRUE(decodeFavourites(broken).empty()) << broken;
    auto text = encodeFavourites(list);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->front(), '[') << "the top level is the array itself";
    EXPECT_EQ(decodeFavourites(*text), list);
}

TEST_F(TabDocuments, PageMethodsWriteAndReadTheRealDocuments) {
    auto saved = call("SaveSession", webshell::Json::array({webshell::Json::parse(kTwoTabs)}));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_FALSE(pathExists(session_ + ".tmp"));
    // With exceptions turned off, a damaged file parses to a discarded value, and the next
    // assertion can print its content.
    Json onDisk = Json::parse(contentOf(session_), nullptr, false);
    ASSERT_TRUE(onDisk.is_object()) << contentOf(session_);
    EXPECT_EQ(onDisk["tabs"][0]["paths"][0], "C:\\a");

    auto loaded = call("LoadSession");
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["active"], 1);
    EXPECT_EQ((*loaded)["tabs"][0]["splitDir"], "h");
    EXPECT_EQ((*loaded)["tabs"][1]["paths"], webshell::Json::array({"D:\\"}));

    auto none = call("GetFavouriteTabs");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, webshell::Json::array()) << "no document is an empty list";
    webshell::Json favs = webshell::Json::parse(R"([{"name": "A", "paths": [""], "splitDir": "", "splitRatio": 50, "created": 1}])");
    // The favourites are an array themselves, so the outer array is needed to pass them as one
    // argument.
    ASSERT_TRUE(call("SaveFavouriteTabs", webshell::Json::array({favs})));
    auto back = call("GetFavouriteTabs");
    ASSERT_TRUE(back);
    // Compares the whole value, so a key added or lost on the way through the document would show.
    EXPECT_EQ(*back, favs);
}

TEST_F(TabDocuments, ADamagedDocumentReadsAsEmptyAndStaysUntilTheNextSave) {
    // The text stops inside a path string, as a write cut off halfway would leave it.
    const std::string torn = "{\"tabs\": [{\"paths\": [\"C:\\\\";
    ASSERT_TRUE(writeFileAtomic(session_, torn));
    ASSERT_TRUE(writeFileAtomic(favourites_, torn));
    // Damage is not an error to the page: the call succeeds and answers an empty session.
    auto loaded = call("LoadSession");
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["tabs"], webshell::Json::array());
    EXPECT_EQ((*loaded)["active"], 0);
    auto favs = call("GetFavouriteTabs");
    ASSERT_TRUE(favs);
    EXPECT_EQ(*favs, webshell::Json::array());
    EXPECT_EQ(contentOf(session_), torn) << "reading never rewrites the document";
    EXPECT_EQ(contentOf(favourites_), torn);
}

TEST_F(TabDocuments, AFailedWriteKeepsTheOldDocument) {
    // The writer goes through a temporary name; when that can't be created, the old document
    // must come through whole (a writer that truncates the document first would lose it).
    for (const auto& [doc, method, arg] : {
             std::tuple{session_, "SaveSession", webshell::Json::parse(kTwoTabs)},
             std::tuple{favourites_, "SaveFavouriteTabs", webshell::Json::array()},
         }) {
        const std::string old = "{\"tabs\": [], \"active\": 0, \"marker\": \"old\"}";
        ASSERT_TRUE(writeFileAtomic(doc, old));
        // A folder at the temporary name prevents a file from being created there. Should an
        // assertion end the test early, TearDown removes the folder too.
        ASSERT_TRUE(createDirs(doc + ".tmp"));
        auto r = call(method, webshell::Json::array({arg}));
        EXPECT_FALSE(r) << method;
        EXPECT_EQ(contentOf(doc), old) << method;
        test::removeTree(doc + ".tmp");
    }
}

// ---- the existence test over many paths ---------------------------------------------------

TEST(PathsExistWithin, AnswersInOrderAndTestsEqualPathsOnce) {
    // The counter is atomic because probes may run on several threads, and shared because a probe
    // may outlive the call.
    auto probes = std::make_shared<std::atomic<int>>(0);
    auto answers = pathsExistWithin({"yes1", "no", "yes1", "yes2"}, 30s, [probes](const std::string& p) {
        ++*probes;
        return p.starts_with("yes");
    });
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, true}));
    // Four paths but three distinct ones: "yes1" is probed once and its answer fills positions 0
    // and 2.
    EXPECT_EQ(probes->load(), 3);
    EXPECT_TRUE(pathsExistWithin({}, 1s, [](const std::string&) { return false; }).empty());
}

TEST(PathsExistWithin, TestsThePathsAtTheSameTime) {
    // Each test answers only once all of them have started: one after another, the first would
    // wait in vain and answer false.
    struct Meeting {
        std::mutex mu;
        std::condition_variable cv;
        int started = 0;
    };
    auto m = std::make_shared<Meeting>();
    const std::vector<std::string> paths{"a", "b", "c", "d"};
    // Each probe counts itself in and waits until the count is 4. The count never falls, so a late
    // waker still sees it. The 20 s wait is shorter than the 60 s limit, so a probe that waits in
    // vain reports its own false before the limit could answer true for it.
    auto answers = pathsExistWithin(paths, 60s, [m, n = static_cast<int>(paths.size())](const std::string&) {
        std::unique_lock lock(m->mu);
        ++m->started;
        m->cv.notify_all();
        return m->cv.wait_for(lock, 20s, [&] { return m->started == n; });
    });
    EXPECT_EQ(answers, std::vector<bool>(4, true));
    // The same with a probe that fails every test: the answers are the probe's own.
    EXPECT_EQ(pathsExistWithin({"x", "y"}, 60s, [](const std::string&) { return false; }), (std::vector<bool>{false, false}));
}

TEST(PathsExistWithin, ATestThatHangsCountsAsExistingOnceTheTimeIsUp) {
    // The test sets open and the probe sets finished, both under mu. Shared ownership keeps the
    // gate alive for the probe still running after pathsExistWithin has returned.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        bool finished = false;
    };
    auto gate = std::make_shared<Gate>();
    auto answers = pathsExistWithin({"\\\\offline\\share", "C:\\gone", "C:\\here"}, 300ms, [gate](const std::string& p) {
        if (p == "C:\\gone") return false;
        if (p == "C:\\here") return true;
        std::unique_lock lock(gate->mu);
        // Without the time limit the call would wait here until this safety bound, then see false.
        bool released = gate->cv.wait_for(lock, 60s, [&] { return gate->open; });
        gate->finished = true;
        gate->cv.notify_all();
        return released;
    });
    // The first true comes from the 300 ms limit, the other two answers from the probe, so running
    // out of time doesn't overwrite results already in.
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
    std::unique_lock lock(gate->mu);
    EXPECT_FALSE(gate->finished) << "the hanging test was still running when the answer came";
    gate->open = true;
    gate->cv.notify_all();
    // Waiting gives up the lock, which lets the probe see open and finish. Without this its thread
    // would still be running after the test.
    gate->cv.wait(lock, [&] { return gate->finished; });
}

TEST(PathsExistWithin, ThePageMethodTestsRealPaths) {
    test::ScratchDir dir("pathsexist");
    ASSERT_TRUE(writeFileAtomic(dir.file("f.txt"), "x"));
    auto r = call("PathsExist", webshell::Json::array({webshell::Json::array(
        {dir.path(), dir.file("missing"), "", "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", dir.file("f.txt")})}));
    ASSERT_TRUE(r) << r.error().message();
    // The empty path and the shell address name no file, yet both count as existing; only the
    // missing file gives false.
    EXPECT_EQ(*r, webshell::Json::array({true, false, true, true, true}));
}
