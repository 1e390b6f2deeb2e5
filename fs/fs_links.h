// What the file system reaches above itself, in one record: its events leave
// through the emitter, non-local paths go to their owners, running operations keep
// the file-operation window and the hang watchdog informed, local listings are
// shown to the menu warm-up, drives get their labels, and a job that needs elevation starts the
// program named as its elevated child. The program's root
// (app/wiring) makes every part and connects the record once at start-up; tests
// replace single parts for a scope (tests/support/fs_links_scope.h).
//
// Until connected (and for every part left empty) events are dropped, non-local
// kinds answer "not supported", operations inform nobody, questions may be asked,
// no listing is observed, nothing is logged, questions wait on the steady clock, every drive
// is "本地磁盘" and the elevated child is this executable.
// The parts are called with no lock of the file system held.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/entry.h"
#include "fs/event_sink.h"
#include "fs/location_owner.h"

namespace tarvok {

// The file-operation window as running operations see it.
class OperationWindow {
public:
    virtual ~OperationWindow() = default;
    virtual void ensure() = 0;           // on every start of an operation
    virtual void release() = 0;          // when the running count falls to 0
    virtual void raise() = 0;            // before a question is sent
    virtual bool canAskInWindow() = 0;   // false while the window is marked unavailable
};

// The hang watchdog: long file work is watched from its start to its end.
class HangWatch {
public:
    virtual ~HangWatch() = default;
    virtual void add(const std::string& tag) = 0;  // "文件操作 " + kind
    virtual void done() = 0;
};

class AnswerSlot;

// The waits of a question for its answer (fs/pendingask): between re-sends, and without limit
// after the last. Empty: the steady clock. A test's clock decides when an interval has passed.
class AskClock {
public:
    virtual ~AskClock() = default;
    // The answer in `slot` once there is one; nothing once `interval` has passed first.
    virtual std::optional<std::string> waitFor(AnswerSlot& slot, std::chrono::milliseconds interval) = 0;
    // The answer in `slot`, however long it takes.
    virtual std::string wait(AnswerSlot& slot) = 0;
};

// Told every successful listing of a local folder by ListDir, in the order returned, on the
// listing's task (longer work goes to a task of its own).
class ListingObserver {
public:
    virtual ~ListingObserver() = default;
    virtual void localListing(const std::vector<Entry>& entries) = 0;
};

struct FileSystemLinks {
    std::shared_ptr<EventEmitter> events;
    std::shared_ptr<const LocationOwners> locations;
    std::shared_ptr<OperationWindow> opWindow;
    std::shared_ptr<HangWatch> hangWatch;
    std::shared_ptr<ListingObserver> listings;
    std::function<std::string(std::string_view letter)> driveLabel;  // a drive's volume label
    std::function<void(std::string_view line)> askLog;              // the "[ask]" lines of questions
    std::shared_ptr<AskClock> askClock;                              // the waits for an answer
    std::string elevatedChild;  // the program started with "--fileop-elevated" (a build of this one)
};

// Connects the file system to the program; gives the links it replaced.
FileSystemLinks connectFileSystem(FileSystemLinks links);
// The links in force (never null; a record of empty parts until connected).
std::shared_ptr<const FileSystemLinks> fileSystemLinks();

}  // namespace tarvok
