// The paste road: CopyItems and MoveItems routing, and the local jobs on real
// trees with their questions answered as the page would (replace, skip, rename,
// remembered for the rest, cancel), two sources of one name, items that appear
// after planning, progress and done events.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/copymove_jobs.h"
#include "fs/file_jobs.h"
#include "fs/fileop_state.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/undo.h"
#include "tests/fs/browse_fixture.h"
#include "tests/support/program_wiring.h"
#include "tests/fs/full_volume.h"
#include "tests/fs/op_events.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using JobFn = LocalJobResult (FileJobs::*)(const std::vector<std::string>&, const std::string&);
// These two constants let one test body run the copy and the move road. Tests that expect a
// question start the job on a second thread and answer from the test thread; tests that expect
// none call the job directly and read its result.
constexpr JobFn kCopy = &FileJobs::runCopy;
constexpr JobFn kMove = &FileJobs::runMove;

// Runs the job on its own thread, because it stops at a question until an answer comes, and the
// answer comes from the caller. The future's destructor waits for the job, so declare it after the
// event log and the file system: it is then destroyed first, and the job cannot outlive them.
std::future<LocalJobResult> startJob(const test::TestFileSystem& fs, JobFn fn, std::vector<std::string> paths,
                                     std::string dst) {
    // Paths and destination are captured by value, since the caller's temporaries are gone before
    // the job reads them.
    return std::async(std::launch::async, [jobs = fs.jobs, fn, paths, dst] { return ((*jobs).*fn)(paths, dst); });
}

// Answers the questions of whatever job runs, in order, as the page would.
json answerNext(test::EventLog& events, const test::TestFileSystem& fs, size_t& seen, const std::string& action,
                bool remember) {
    // The counter of handled questions belongs to the caller and is carried from call to call, so
    // a later call takes the next question and not an old one. The question comes back for the
    // test to inspect.
    return events.answerConflict(*fs.asks, seen, action, remember);
}

}  // namespace

// Copying into the item's own folder picks a free copy name without asking, so the jobs can run on
// the test thread. The second run finds the first copy's name taken and goes on to "(2)".
TEST(CopyJob, SelfCopyNamesAndMovesIntoTheSameFolder) {
    test::ScratchDir dir("self");
    test::makeFile(dir.file("a.txt"), "A");
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    auto first = fs.jobs->runCopy({dir.file("a.txt")}, dir.path());
    auto second = fs.jobs->runCopy({dir.file("a.txt")}, dir.path());
    EXPECT_EQ(test::readText(dir.file("a - 副本.txt")), "A");
    EXPECT_EQ(test::readText(dir.file("a - 副本 (2).txt")), "A");
    EXPECT_TRUE(events.of("fileOpConflict").empty());
    EXPECT_EQ(first.outcome.done, 1);
    EXPECT_EQ(first.created, std::vector<std::string>{dir.file("a - 副本.txt")});
    EXPECT_EQ(second.created, std::vector<std::string>{dir.file("a - 副本 (2).txt")});

    // The trailing backslash spells the same folder differently, and the job must still see that
    // the item is already there. It counts as skipped, not done, and nothing is listed as moved.
    auto moved = fs.jobs->runMove({dir.file("a.txt")}, dir.path() + "\\");
    EXPECT_EQ(moved.outcome.skipped, 1);
    EXPECT_EQ(moved.outcome.done, 0);
    EXPECT_TRUE(moved.moved.empty());
    EXPECT_EQ(test::readText(dir.file("a.txt")), "A");

    // The done event as the page receives it.
    auto done = events.waitDone(first.opId);
    ASSERT_TRUE(done);
    // The whole object is compared, so a key added to the done event fails here too.
    EXPECT_EQ(*done, (json{{"opId", first.opId}, {"op", "copy"}, {"done", 1}, {"total", 1}, {"failed", 0},
                           {"skipped", 0}, {"message", ""}, {"canceled", false}}));
    // Byte progress of the copy: the total is known from the start and every byte is counted.
    auto progress = events.of("fileOpProgress", first.opId);
    ASSERT_GE(progress.size(), 2u);
    // The opening event comes before the first item: current is 0, the name is empty and there are
    // no byte fields yet. The next one carries totalBytes, which is 1 because a.txt holds the
    // single letter A.
    EXPECT_EQ(progress.front(), (json{{"opId", first.opId}, {"current", 0}, {"total", 1}, {"fileName", ""}, {"op", "copy"}}));
    EXPECT_EQ(progress[1]["totalBytes"], 1);
}

// Five sources meet five existing names, but four answers are enough. The answers must be given in
// the order of the source list: 1.txt, 2.txt, the folder, then 3.txt, whose remembered skip also
// covers 4.txt.
TEST(CopyJob, ConflictAnswersReplaceSkipRenameAndRememberedForTheRest) {
    test::ScratchDir dir("answers");
    test::makeDir(dir.file("src"));
    test::makeDir(dir.file("dst"));
    for (auto n : {"1.txt", "2.txt", "3.txt", "4.txt"}) {
        test::makeFile(dir.file(std::string("src\\") + n), std::string("new ") + n);
        test::makeFile(dir.file(std::string("dst\\") + n), std::string("old ") + n);
    }
    // The two folders hold different files, which shows what "replace" does to a folder: it
    // merges. in.txt arrives, and keep.txt, which the source does not have, stays.
    test::makeDir(dir.file("src\\folder"));
    test::makeFile(dir.file("src\\folder\\in.txt"), "merged");
    test::makeDir(dir.file("dst\\folder"));
    test::makeFile(dir.file("dst\\folder\\keep.txt"), "kept");

    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    auto job = startJob(fs, kCopy,
                        {dir.file("src\\1.txt"), dir.file("src\\2.txt"), dir.file("src\\folder"), dir.file("src\\3.txt"),
                         dir.file("src\\4.txt")},
                        dir.file("dst"));
    size_t seen = 0;
    auto q1 = answerNext(events, fs, seen, "replace", false);
    EXPECT_EQ(q1["name"], "1.txt");
    EXPECT_EQ(q1["canCompare"], false);  // five items
    answerNext(events, fs, seen, "rename", false);
    auto qf = answerNext(events, fs, seen, "replace", false);
    EXPECT_EQ(qf["isDir"], true);
    answerNext(events, fs, seen, "skip", true);  // 3.txt, and 4.txt without a question
    auto result = job.get();

    EXPECT_EQ(test::readText(dir.file("dst\\1.txt")), "new 1.txt");
    EXPECT_EQ(test::readText(dir.file("dst\\2.txt")), "old 2.txt");
    EXPECT_EQ(test::readText(dir.file("dst\\2 (2).txt")), "new 2.txt");
    EXPECT_EQ(test::readText(dir.file("dst\\folder\\in.txt")), "merged");
    EXPECT_EQ(test::readText(dir.file("dst\\folder\\keep.txt")), "kept");
    EXPECT_EQ(test::readText(dir.file("dst\\3.txt")), "old 3.txt");
    EXPECT_EQ(test::readText(dir.file("dst\\4.txt")), "old 4.txt");
    // One question each for 1.txt, 2.txt, the folder and 3.txt; a fifth for 4.txt would mean the
    // remembered answer was lost.
    EXPECT_EQ(seen, 4u);
    // Done counts the replaced 1.txt, the renamed 2.txt and the merged folder, which is one item
    // whatever it holds. The two skips are 3.txt and 4.txt.
    EXPECT_EQ(result.outcome.done, 3);
    EXPECT_EQ(result.outcome.skipped, 2);
    EXPECT_FALSE(result.outcome.canceled);
    // Only the renamed copy replaced nothing.
    EXPECT_EQ(result.created, std::vector<std::string>{dir.file("dst\\2 (2).txt")});
}

// The destination starts empty, so the clash lies between the sources themselves: the left report
// takes the name, and the right one must ask.
TEST(CopyJob, TwoSourcesOfOneNameAskInsteadOfOverwritingEachOther) {
    test::ScratchDir dir("clash");
    test::makeDir(dir.file("left"));
    test::makeDir(dir.file("right"));
    test::makeDir(dir.file("dst"));
    test::makeFile(dir.file("left\\report.txt"), "left");
    test::makeFile(dir.file("right\\report.txt"), "right");

    // Copy goes first because it leaves both sources in place for the move pass; the other way
    // round there would be nothing left to copy.
    for (JobFn fn : {kCopy, kMove}) {
        test::EventLog events;
        test::TestFileSystem fs({events.emitter()});
        auto job = startJob(fs, fn, {dir.file("left\\report.txt"), dir.file("right\\report.txt")}, dir.file("dst"));
        size_t seen = 0;
        auto q = answerNext(events, fs, seen, "rename", false);
        // The index counts from 1, so 2 is the second source.
        EXPECT_EQ(q["index"], 2);
        EXPECT_EQ(q["srcPath"], dir.file("right\\report.txt"));
        EXPECT_EQ(q["suggestedName"], "report (2).txt");
        auto r = job.get();
        EXPECT_EQ(r.outcome.done, 2);
        EXPECT_EQ(test::readText(dir.file("dst\\report.txt")), "left");
        EXPECT_EQ(test::readText(dir.file("dst\\report (2).txt")), "right");
        // The second pass needs an empty destination again, or the left report would raise a
        // question as well.
        test::removeTree(dir.file("dst"));
        test::makeDir(dir.file("dst"));
        if (fn == kMove) {
            EXPECT_FALSE(test::exists(dir.file("left\\report.txt")));
            // The renamed item counts as moved just like the one that kept its name.
            EXPECT_EQ(r.moved.size(), 2u);
        }
    }
}

// The question about first.txt holds the job still after planning, which gives the test a sure
// moment to create second.txt in the destination. The job must notice the new file when it reaches
// that item and fail it, in both roads, instead of overwriting it.
TEST(MoveJob, ItemsAppearingAfterPlanningAreNotOverwritten) {
    test::ScratchDir dir("late");
    test::makeDir(dir.file("src"));
    test::makeDir(dir.file("dst"));
    test::makeFile(dir.file("src\\first.txt"), "1");
    test::makeFile(dir.file("dst\\first.txt"), "existing");
    test::makeFile(dir.file("src\\second.txt"), "2");
    test::makeFile(dir.file("src\\third.txt"), "3");

    // Both passes can share the sources, as nothing leaves them: first.txt is skipped and
    // second.txt fails.
    for (JobFn fn : {kMove, kCopy}) {
        test::EventLog events;
        test::TestFileSystem fs({events.emitter()});
        auto job = startJob(fs, fn, {dir.file("src\\first.txt"), dir.file("src\\second.txt")}, dir.file("dst"));
        // While the first item's question waits, another program creates the second's target.
        auto q = events.waitAny("fileOpConflict");
        ASSERT_TRUE(q);
        // This must come before the answer; once released, the job could put its own second.txt
        // there first.
        test::makeFile(dir.file("dst\\second.txt"), "made after planning");
        // The answer is not remembered, so the outcome of second.txt does not come from this skip.
        ASSERT_TRUE(fs.asks->answerConflict((*q)["opId"], "skip", false));
        auto r = job.get();
        EXPECT_EQ(r.outcome.failed, 1);
        EXPECT_EQ(r.outcome.message, "已存在同名项目");
        EXPECT_EQ(test::readText(dir.file("dst\\second.txt")), "made after planning");
        EXPECT_EQ(test::readText(dir.file("src\\second.txt")), "2");
        // Removed so that the next pass again plans second.txt as free of conflict.
        test::removeItem(dir.file("dst\\second.txt"));
    }
}

// Covers a cancel during an open question, failures that leave the other items alone, a
// destination that is refused, and a plan started with a token that is already set.
TEST(CopyJob, CancelWhileAQuestionWaitsAndFailuresOfSingleItems) {
    test::ScratchDir dir("cancel");
    test::makeDir(dir.file("dst"));
    test::makeFile(dir.file("a.txt"), "A");
    test::makeFile(dir.file("dst\\a.txt"), "old");
    test::makeFile(dir.file("b.txt"), "B");

    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    auto job = startJob(fs, kCopy, {dir.file("a.txt"), dir.file("b.txt")}, dir.file("dst"));
    ASSERT_TRUE(events.waitAny("fileOpConflict"));
    // The cancel comes from another thread while this one waits for the job, which has to end
    // although its question is never answered. The thread uses the file system by reference, so it
    // is joined before the test goes on.
    std::thread canceller([&fs] { EXPECT_TRUE(fs.ops->cancelAll()); });
    auto r = job.get();
    canceller.join();
    EXPECT_TRUE(r.outcome.canceled);
    EXPECT_EQ(r.outcome.done, 0);
    // b.txt had no conflict of its own, yet it comes after the canceled question and must not be
    // copied.
    EXPECT_FALSE(test::exists(dir.file("dst\\b.txt")));
    EXPECT_EQ(test::readText(dir.file("dst\\a.txt")), "old");

    // A missing source fails that item only, with the system's text; the folder into itself too.
    test::makeDir(dir.file("tree"));
    // Of the three items missing.txt fails, b.txt is copied and tree is refused as a copy into
    // itself, which gives done 1 and failed 2. A failure in first place must not stop the items
    // behind it.
    auto mixed = fs.jobs->runCopy({dir.file("missing.txt"), dir.file("b.txt"), dir.file("tree")}, dir.file("tree"));
    EXPECT_EQ(mixed.outcome.done, 1);
    EXPECT_EQ(mixed.outcome.failed, 2);
    EXPECT_FALSE(mixed.outcome.message.empty());
    EXPECT_EQ(test::readText(dir.file("tree\\b.txt")), "B");
    EXPECT_FALSE(test::exists(dir.file("tree\\tree")));

    // A destination that cannot be resolved fails every item.
    auto bad = fs.jobs->runCopy({dir.file("b.txt")}, "relative\\dst");
    EXPECT_EQ(bad.outcome.failed, 1);
    EXPECT_FALSE(bad.outcome.message.empty());

    // Planning stops at a set token.
    auto token = CancelToken::make();
    // The token is set before the scan starts, so the flag on the plan comes from the token and
    // not from a race with the scan.
    token.cancel();
    EXPECT_TRUE(scanCopyPlan(locationsOf({dir.file("b.txt")}), dir.file("dst"), true, token).canceled);
}

// Either end of the operation can decide the owner, so the rows put the foreign location once as
// source and once as destination. The owner is recognised by words of its own error message, which
// come with the done event and not from the page call.
TEST(PasteRouting, DeviceWebDavAndPluginLocationsGoToTheirOwners) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    test::ScratchDir dir("route");
    test::makeFile(dir.file("a.txt"), "A");
    struct Case {
        bool move;
        std::vector<std::string> paths;
        std::string dst;
        std::string messagePart;
    };
    // A copy and a move into the same plug-in location give different answers: the copy reports
    // the missing archive, the move is refused as read-only.
    const Case cases[] = {
        {false, {"mtp://phone/DCIM/x.jpg"}, dir.path(), "设备标识已损坏"},
        {true, {dir.file("a.txt")}, "mtp://phone/DCIM", "设备标识已损坏"},
        // The plug-in location's owner reads the archive the path names (C:\a.zip, not there).
        {false, {"extfs://zipfs/QzpcYS56aXA/inner"}, dir.path(), "压缩包不存在或已移动：C:\\a.zip"},
        {false, {dir.file("a.txt")}, "webdav://nas/docs", "WebDAV"},
        {false, {dir.file("a.txt")}, "extfs://zipfs/QzpcYS56aXA/inner", "压缩包不存在或已移动：C:\\a.zip"},
        {true, {dir.file("a.txt")}, "extfs://zipfs/QzpcYS56aXA/inner", "该位置为只读，不支持此操作"},
        {true, {"webdav://nas/a.txt"}, dir.path(), "WebDAV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dst + " <- " + c.paths.back());
        // The program's own owners of these locations, reached through the program's page methods.
        test::EventLog events;
        // Connected before the call, so that a done event sent right away still lands in the log.
        test::ProgramEventsInto programEvents(owners, events);
        auto called = test::callPage(owners, c.move ? "MoveItems" : "CopyItems", json::array({c.paths, c.dst}));
        // The call succeeds even though the operation is bound to fail; the page learns of the
        // failure from the event.
        ASSERT_TRUE(called) << called.error().message();
        // The page gets the operation's id, registered before the call returned, and waits for its own end.
        ASSERT_TRUE(called->is_number_integer()) << *called;
        auto done = events.waitDone(called->get<int64_t>());
        ASSERT_TRUE(done);
        // Failed equals total, so the item is neither dropped nor counted as skipped.
        EXPECT_EQ((*done)["failed"], c.paths.size());
        EXPECT_EQ((*done)["total"], c.paths.size());
        EXPECT_EQ((*done)["op"], c.move ? "move" : "copy");
        EXPECT_NE((*done)["message"].get<std::string>().find(c.messagePart), std::string::npos) << *done;
    }
    // Two rows try to move this file away. A move that fails must leave its source where it was.
    EXPECT_EQ(test::readText(dir.file("a.txt")), "A");
}

// These calls return the final path and ask nothing. The steps build on each other: the copy takes
// "a (2)" in dst beside the existing a.txt, so the later move finds both names taken and gets "a
// (3)".
TEST(SingleItem, CopyItemAndMoveItemTakeTheNextFreeName) {
    test::ScratchDir dir("single");
    test::makeDir(dir.file("dst"));
    test::makeFile(dir.file("a.txt"), "A");
    test::makeFile(dir.file("dst\\a.txt"), "old");
    test::TestFileSystem fs;
    auto copied = test::callPage(fs, "CopyItem", json::array({dir.file("a.txt"), dir.file("dst")}));
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(*copied, dir.file("dst\\a (2).txt"));
    auto same = fs.jobs->copyItem(dir.file("a.txt"), dir.path());
    ASSERT_TRUE(same);
    // A copy into the item's own folder is numbered here, while the copy job above uses the "- 副本"
    // name.
    EXPECT_EQ(*same, dir.file("a (2).txt"));
    auto moved = fs.jobs->moveItem(dir.file("a.txt"), dir.file("dst"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, dir.file("dst\\a (3).txt"));
    EXPECT_EQ(test::readText(dir.file("dst\\a.txt")), "old");
    // Moving an item to where it already is succeeds and returns its unchanged path. With value_or
    // an error shows up as a plain mismatch with the empty string.
    EXPECT_EQ(fs.jobs->moveItem(dir.file("dst\\a.txt"), dir.file("dst")).value_or(""), dir.file("dst\\a.txt"));
    // A device path is refused as a source here.
    EXPECT_FALSE(fs.jobs->moveItem("mtp://phone/x.jpg", dir.path()));
}

// Replacing a file with itself would destroy the one copy if the job compared paths as text, so
// the source folder is offered as destination under other spellings.
TEST(CopyJob, ReplacingAFileWithItselfUnderAnotherSpellingKeepsIt) {
    test::ScratchDir dir("spell");
    test::makeDir(dir.file("Long Folder Name"));
    const std::string folder = dir.file("Long Folder Name");
    const std::string src = folder + "\\data.txt";
    test::makeFile(src, "the only copy");

    std::vector<std::string> spellings;
    wchar_t shortBuf[MAX_PATH];
    // GetShortPathNameW returns 0 on failure and the size it needs when the buffer is too small,
    // hence both bounds. On a volume without short names it can return the long path itself, which
    // would test nothing new and is left out.
    if (DWORD n = GetShortPathNameW(toWide(folder).c_str(), shortBuf, MAX_PATH); n && n < MAX_PATH && toUtf8(shortBuf) != folder)
        spellings.push_back(toUtf8(shortBuf));
    spellings.push_back("\\\\?\\" + folder);
    // Builds the administrative share of the drive: C:\x becomes \\localhost\c$\x. substr(2) drops
    // the letter and colon but keeps the backslash after them.
    if (folder.size() > 2 && folder[1] == ':')
        spellings.push_back("\\\\localhost\\" + std::string(1, char(std::tolower(folder[0]))) + "$" + folder.substr(2));
    for (const auto& dst : spellings) {
        SCOPED_TRACE(dst);
        test::EventLog events;
        test::TestFileSystem fs({events.emitter()});
        auto job = startJob(fs, kCopy, {src}, dst);
        // Whatever is asked, the user says "replace".
        std::atomic<bool> finished{false};
        // Whether a spelling leads to a question is not known beforehand, so the thread polls and
        // answers what comes instead of waiting for a fixed number.
        std::thread answerer([&] {
            size_t seen = 0;
            while (!finished) {
                if (events.of("fileOpConflict").size() > seen) {
                    auto q = events.of("fileOpConflict")[seen++];
                    fs.asks->answerConflict(q["opId"], "replace", false);
                }
                std::this_thread::sleep_for(5ms);
            }
        });
        auto r = job.get();
        // Set after the job has ended, when no further question can come. The join must follow
        // before the log and the file system, which the thread uses by reference, go out of scope.
        finished = true;
        answerer.join();
        // The content must survive whichever way the job took; the job's message is printed to
        // show which one it was.
        EXPECT_EQ(test::readText(src), "the only copy") << r.outcome.message;
        // Either it was seen to be the same folder (a "- 副本" copy) or the replace was refused.
        EXPECT_TRUE(r.outcome.done == 1 || !r.outcome.message.empty());
    }
}

// Windows refuses to delete a read-only file until the attribute is cleared, so keeping the
// attributes on the copies makes undo harder. The test therefore checks both together, for a
// single file and for one inside a hidden folder.
TEST(CopyJob, CopiesKeepReadOnlyAndHiddenAndUndoStillTakesThemAway) {
    test::ScratchDir dir("keep");
    test::makeDir(dir.file("src"));
    test::makeDir(dir.file("dst"));
    test::makeFile(dir.file("src\\ro.txt"), "R", FILE_ATTRIBUTE_READONLY);
    test::makeDir(dir.file("src\\tree"));
    test::makeFile(dir.file("src\\tree\\h.txt"), "H", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(SetFileAttributesW(longPathW(dir.file("src\\tree")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Masks out the other attributes, such as the archive bit, which may differ between a source
    // and its copy.
    auto attrs = [](const std::string& p) {
        return GetFileAttributesW(longPathW(p).c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    };
    test::TestFileSystem fs;

    auto r = fs.jobs->runCopy({dir.file("src\\ro.txt"), dir.file("src\\tree")}, dir.file("dst"));
    EXPECT_EQ(r.outcome.done, 2) << r.outcome.message;
    EXPECT_EQ(attrs(dir.file("dst\\ro.txt")), DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(attrs(dir.file("dst\\tree")), attrs(dir.file("src\\tree")));
    EXPECT_EQ(attrs(dir.file("dst\\tree\\h.txt")), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    // One undo takes back both items of the job, the file and the folder with its content.
    auto undone = fs.undo->undoLast();
    EXPECT_TRUE(undone.ok) << undone.message;
    EXPECT_FALSE(test::exists(dir.file("dst\\ro.txt")));
    EXPECT_FALSE(test::exists(dir.file("dst\\tree")));
    EXPECT_EQ(test::readText(dir.file("src\\ro.txt")), "R");
    EXPECT_EQ(test::readText(dir.file("src\\tree\\h.txt")), "H");
}

// Needs a real volume that runs full, and is skipped where none can be mounted.
TEST(CopyJob, ADiskFullFailureReachesTheDoneEventWithItsOwnText) {
    test::ScratchDir dir("fulljob");
    test::FullVolume vol(dir.file("vol"), 1 << 20);
    if (!vol.mounted()) GTEST_SKIP() << "no small volume could be mounted: " << vol.reason();
    // 2 << 20 is 2,097,152 bytes, twice the number given for the volume, so the file cannot fit
    // even when the volume is empty.
    const std::string big(2 << 20, 'x');
    test::makeDir(dir.file("src"));
    test::makeFile(dir.file("src\\a.txt"), "A");
    test::makeFile(dir.file("src\\big.bin"), big);
    test::makeFile(dir.file("big.bin"), big);
    // Taken from the same function that words system errors, so the comparison does not depend on
    // the language of the system.
    const std::string diskFull = fsError(ERROR_DISK_FULL).message();

    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    auto r = fs.jobs->runCopy({dir.file("src"), dir.file("big.bin")}, vol.path());
    EXPECT_EQ(r.outcome.done, 0);
    // The folder counts as one failed item because big.bin inside it did not fit, although a.txt
    // inside it was copied. The separate big.bin is the second failure.
    EXPECT_EQ(r.outcome.failed, 2);
    // The "1 项" counts files within the folder, not items of the job. The text belongs to the
    // first failed item; the second failure does not replace it.
    const std::string want = "部分文件复制失败（1 项）：" + dir.file("src\\big.bin") + ": " + diskFull;
    EXPECT_EQ(r.outcome.message, want);
    auto done = events.waitDone(r.opId);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["message"], want);
    EXPECT_EQ(test::readText(vol.file("src\\a.txt")), "A");
    // A file that ran out of space must leave no partial copy behind, while the finished a.txt
    // stays.
    EXPECT_FALSE(test::exists(vol.file("src\\big.bin")));
    EXPECT_FALSE(test::exists(vol.file("big.bin")));
}

// A share that does not answer is reported with the system's text, once for the whole job, and
// never as a skip or as names that are all taken.
TEST(MoveJob, AnUnreachableDestinationSaysWhy) {
    test::ScratchDir dir("unreach");
    test::makeFile(dir.file("a.txt"), "A");
    test::TestFileSystem fs;
    // The first spelling uses the extended prefix, the second names folders below the share, so
    // the refusal must hold for both forms.
    for (const std::string dst : {"\\\\?\\UNC\\localhost\\c$\\windows", "\\\\localhost\\c$\\nope\\x"}) {
        SCOPED_TRACE(dst);
        // Where the share answers, the job would really move the file into it, so the test stops
        // before trying.
        if (GetFileAttributesW(longPathW(dst).c_str()) != INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "this machine reaches its administrative share";
        auto single = fs.jobs->moveItem(dir.file("a.txt"), dst);
        ASSERT_FALSE(single);
        EXPECT_TRUE(single.error().message().starts_with("无法访问目标文件夹 ")) << single.error().message();
        // A numbered name in the message would mean that failed lookups had been taken for
        // occupied names.
        EXPECT_EQ(single.error().message().find("(1000)"), std::string::npos);
        const FileOpOutcome job = fs.jobs->runMove({dir.file("a.txt")}, dst).outcome;
        EXPECT_EQ(job.failed, 1);
        EXPECT_EQ(job.skipped, 0);
        EXPECT_EQ(job.done, 0);
        EXPECT_TRUE(job.message.starts_with("无法访问目标文件夹 ")) << job.message;
        // Checked after both calls, and needed by the next pass: an unreachable destination must
        // not cost the source.
        EXPECT_EQ(test::readText(dir.file("a.txt")), "A");
    }
}
