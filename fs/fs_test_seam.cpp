/*
 * Holds the test seam in force in one slot behind a mutex. Readers check an atomic flag first and
 * take the lock only when some part is set; the shared_ptr they get keeps a seam alive after it is
 * replaced.
 */
#include "fs/fs_test_seam.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace tarvok {

namespace {

const std::shared_ptr<const FsTestSeam>& noSeam() {
    static const auto none = std::make_shared<const FsTestSeam>();
    return none;
}

struct SeamSlot {
    std::mutex mu;
    std::shared_ptr<const FsTestSeam> current = noSeam();
    // Any part set: the listing and identity paths of the program read one flag, no lock.
    std::atomic<bool> active{false};
};

SeamSlot& slot() {
    static SeamSlot s;
    return s;
}

}  // namespace

FsTestSeam replaceFsTestSeam(FsTestSeam seam) {
    // Worked out before the move below, which leaves the functions in `seam` unspecified.
    const bool any = seam.listingFault || seam.identity || seam.recycleBin;
    auto next = std::make_shared<const FsTestSeam>(std::move(seam));
    SeamSlot& s = slot();
    std::lock_guard lock(s.mu);
    FsTestSeam previous = *s.current;
    s.current = std::move(next);
    // Stored under the lock, so that concurrent replacers leave flag and record matching.
    s.active.store(any);
    return previous;
}

std::shared_ptr<const FsTestSeam> fsTestSeam() {
    SeamSlot& s = slot();
    if (!s.active.load()) return noSeam();
    std::lock_guard lock(s.mu);
    return s.current;
}

}  // namespace tarvok
