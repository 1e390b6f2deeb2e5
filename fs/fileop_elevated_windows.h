// Elevation of local file jobs. When a copy, move, delete or purge meets
// "access denied", the job asks the user whether to go on as administrator and,
// on "continue", hands its remaining items to a second instance of the program
// started with the "runas" verb and the switch "--fileop-elevated". The two
// processes share three compact JSON files in a folder that only the current
// user may open: the parent's plan ("plan.json"), the child's progress
// ("progress.json", replaced whole while it works) and its result
// ("result.json"). The child is given the plan's SHA-256 digest on its command
// line and refuses a plan that does not match it, and neither side reads or
// writes these files through a link. The parent relays the child's progress as
// ordinary byte-form "fileOpProgress" events until the child exits; the job
// then finishes with the child's counts.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/copymove_jobs.h"
#include "fs/deleteop.h"
#include "fs/fileop_state.h"

namespace tarvok {

struct ElevatedPlanItem {
    std::string src;         // full source path
    std::string targetName;  // name in the destination; empty for delete and purge
    int64_t size = 0;        // bytes of the item as planned
};

// What a hand-over achieved: items the child did and failed (with the first failure), whether the
// user (or the token) cancelled, and the items skipped while the plan was being built.
struct ElevatedOutcome {
    int64_t done = 0;
    int64_t failed = 0;
    std::string message;
    bool cancelled = false;
    int64_t skipped = 0;
};

// Where a job stands when it hands over: its operation, its token, the item position of the first
// remaining item minus one (indexBase) and its item total; and what it reports through (the
// registry it is registered with, whose questions it asks) and the program it starts elevated
// (empty: this executable).
struct ElevationJob {
    int64_t opId = 0;
    std::string op;
    CancelToken token;
    int64_t indexBase = 0;
    int64_t itemTotal = 0;
    FileOpRegistry* ops = nullptr;
    std::string program;
};

// Copy and move: asks the question for the remaining items (the first one is the one that was
// denied; its conflict, if any, was already answered: it keeps its target name and is not asked
// again), asks the name-conflict questions of the others (numbered by their position in the job),
// builds the plan and runs it. The reporter receives the skipped items' bytes and gives the done
// bytes so far.
ElevatedOutcome handleElevation(const ElevationJob& job, const std::string& dstDir, const std::vector<PlanItem>& remaining,
                                OpReporter& reporter);
// Delete and purge: the question, then every remaining item in the plan.
ElevatedOutcome handleElevationDelete(const ElevationJob& job, const std::vector<DelItem>& remaining,
                                      int64_t doneBytes, int64_t totalBytes);

// Starts the child on `items` (the job's program), relays its progress and collects its result. A cancel stops the
// waiting at once; the child goes on with its plan and its folder is removed only after it exits.
ElevatedOutcome runElevatedFileOp(const ElevationJob& job, const std::string& dstDir,
                                  const std::vector<ElevatedPlanItem>& items, int64_t doneBytesBase, int64_t totalBytes);

// The byte form of "fileOpProgress" through `ops`, also stored in the snapshot when opId is the
// snapshot's.
void emitElevatedProgress(FileOpRegistry& ops, int64_t opId, const std::string& op, const std::string& fileName,
                          const std::string& curFile, int64_t current, int64_t total, int64_t doneBytes,
                          int64_t totalBytes, int64_t curFileSize, int64_t curFileDone);

// The whole life of the child: reads and checks the plan (its SHA-256 must be `planDigest`), does
// every item, writes progress and result next to the plan. Exit codes: 0 every item succeeded (or
// the plan is empty), 1 an item failed or the destination could not be created, 2 the plan could
// not be read, did not match its digest or names no known operation.
int runFileOpElevatedChild(const std::string& planPath, const std::string& planDigest);
// The "--fileop-elevated <plan> <digest>" helper role.
int fileOpElevatedRole(const std::vector<std::string>& args);

// The child's progress writer: the progress record of the plan's run, written whole (to a ".tmp"
// companion, then renamed over the file) at every item and file boundary and at most every 200 ms
// while bytes move. Write failures are ignored: the reader keeps the last complete file.
class FileProgressSink final : public ProgressSink {
public:
    FileProgressSink(std::string path, int64_t totalBytes);
    void setContext(int64_t index, const std::string& name);
    void markDone(bool ok);
    void beginCur(const std::string& name, int64_t size) override;
    void addCur(int64_t bytes) override;
    void finishCur(int64_t size) override;
    void account(int64_t bytes) override;

private:
    struct Record {
        int64_t index = 0, done = 0, failed = 0;
        std::string curItem, curFile;
        int64_t doneBytes = 0, curSize = 0, curDone = 0, totalBytes = 0;
    };
    void write(bool force, std::unique_lock<std::mutex>& lock);

    const std::string path_;
    std::mutex mu_;  // guards rec_ and lastWrite_; never held while writing the file
    Record rec_;
    std::chrono::steady_clock::time_point lastWrite_{};
};

}  // namespace tarvok
