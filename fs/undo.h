// The undo history: the newest 50 reversible local operations of this run
// (renames, moves, copies, new items, batch renames), and barriers for those
// that cannot be reversed. Operations record after they succeed; the page
// undoes the newest entry. Items an undo would remove are removed only while
// they are still exactly as they were created.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fs/step_observer.h"

namespace tarvok {

// For moves and renames `from` is where the item is now and `to` where undo puts it back; for a
// created item `from` is its path and `to` is empty.
struct UndoItem {
    std::string from;
    std::string to;
};

// What a created item looked like when it was recorded: undo removes it only while it still is.
struct CreatedMark {
    bool known = false;  // the item could be examined when it was recorded
    bool complete = true;  // its whole tree could be listed (a listing that broke off is never complete)
    bool isDir = false;
    uint64_t volume = 0, fileIndex = 0;
    uint64_t fingerprint = 0;  // sizes, times and names of the item (and, for a folder, its whole tree)
};

struct UndoEntry {
    int64_t id = 0;
    std::string op;
    std::string label;
    std::vector<UndoItem> items;
    bool undoable = false;
    std::string why;
    std::vector<std::string> dirs;
    int64_t ts = 0;                  // Unix milliseconds
    std::vector<CreatedMark> marks;  // one per item of a created-items entry; not shown to the page
};

inline constexpr size_t kUndoLimit = 50;

// Why a change on a remote location ends the history (the barriers of kind "remote").
inline constexpr const char* kRemoteUndoReason =
    "远程/设备操作不支持撤销（位置型插件、便携设备与 WebDAV 各自的事务语义不同）";

struct UndoResult {
    bool ok = false;
    std::string op;
    std::string message;
    std::vector<std::string> dirs;
    std::vector<std::string> failed;
};
void to_json(nlohmann::ordered_json& j, const UndoResult& r);

// The history of one program, made once by its root and handed to everything that records into
// it or ends it (the local operations here, the device, WebDAV and plug-in-location owners above).
class UndoHistory {
public:
    UndoHistory() = default;
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    void recordRename(const std::string& op, const std::string& label, const std::vector<UndoItem>& items,
                      const std::vector<std::string>& dirs);
    // Records created items (their state is taken now, so call it right after they were made).
    void recordCreated(const std::string& op, const std::string& label, const std::vector<std::string>& paths,
                       const std::vector<std::string>& dirs);
    // Empties the history and puts a non-undoable entry on top.
    void barrier(const std::string& op, const std::string& label, const std::string& why);
    void push(UndoEntry entry);
    // The page's ClearUndo.
    void clear();

    // The page's GetUndoState: {count, top (the newest entry without its items) or null}.
    nlohmann::ordered_json state() const;
    // The page's UndoLast: takes the newest entry out of the history (it never comes back) and
    // undoes it.
    UndoResult undoLast();

private:
    mutable std::mutex mu_;  // guards the two below
    std::deque<UndoEntry> entries_;  // oldest first
    int64_t lastId_ = 0;
};

// Undoes one entry already taken out of the history.
UndoResult undoEntry(const UndoEntry& e, const StepObserver& observe = {});

// The state of an item now, in the form recorded for created items.
CreatedMark createdMarkOf(const std::string& path);

}  // namespace tarvok
