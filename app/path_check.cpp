/*
 * Gives each distinct path one slot in a shared answer block, starts a thread per slot, and sleeps
 * until no slot is pending or the deadline passes. The caller and each thread hold the block
 * through a shared_ptr, so a test that ends after the call has returned still writes to live
 * memory. A slot without an answer by then is read as existing.
 */
#include "app/path_check.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/own_thread.h"

namespace tarvok {

namespace {

// Shared by the caller and the test threads, which may outlive the call.
struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::optional<bool>> found;
    size_t pending = 0;
};

}  // namespace

std::vector<bool> pathsExistWithin(const std::vector<std::string>& paths, std::chrono::milliseconds limit, PathProbe probe) {
    // Maps a path to its slot: for the paths A, B, A it holds A=0 and B=1, two tests run, and the
    // last loop reads slots 0, 1, 0.
    std::map<std::string, size_t> slotOf;
    std::vector<std::string> distinct;
    for (const auto& p : paths)
        if (slotOf.emplace(p, distinct.size()).second) distinct.push_back(p);

    auto answers = std::make_shared<Answers>();
    answers->found.resize(distinct.size());
    answers->pending = distinct.size();
    // Taken before the threads start, so the time spent starting them counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t i = 0; i < distinct.size(); ++i) {
        try {
            runOnOwnThread([answers, probe, path = distinct[i], i] {
                bool exists = true;
                try {
                    exists = probe(path);
                } catch (...) {
                    exists = true;  // a failed test counts as existing
                }
                std::lock_guard lock(answers->mu);
                answers->found[i] = exists;
                --answers->pending;
                answers->cv.notify_all();
            });
        } catch (const std::system_error&) {
            // No thread to spare: this path counts as existing.
            std::lock_guard lock(answers->mu);
            answers->found[i] = true;
            // No notify is needed here: the only waiter is this same thread, which has not begun
            // to wait.
            --answers->pending;
        }
    }

    std::vector<bool> out;
    std::unique_lock lock(answers->mu);
    // With no paths, pending is already 0 and this returns at once. The lock stays held for the
    // reads below, since late tests may still be storing answers.
    answers->cv.wait_until(lock, deadline, [&] { return answers->pending == 0; });
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(answers->found[slotOf[p]].value_or(true));
    return out;
}

}  // namespace tarvok
