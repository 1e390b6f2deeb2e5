// The file clipboard shared with other programs: a file drop list (CF_HDROP) with the drop
// effect ("Preferred DropEffect": 2 for a cut, 1 for a copy), written by one of three routes and
// read back. Other programs may hold the clipboard open or replace it at any time, so every step
// retries with fixed counts and pauses, and the raw route proves its own write by reading it back.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <objidl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/clip_thread_windows.h"
#include "transfer/drag_items.h"

namespace tarvok {

struct FileClipboardData {
    std::vector<std::string> paths;
    bool cut = false;
};

template <class Json>
void to_json(Json& j, const FileClipboardData& d) {
    j = Json::object();
    j["paths"] = d.paths;
    j["cut"] = d.cut;
}

// The number of a registered clipboard format, 0 when registration fails; looked up on every use.
unsigned registerClipFmt(const wchar_t* name);
inline constexpr const wchar_t* kFmtDropEffect = L"Preferred DropEffect";
inline constexpr const wchar_t* kFmtGroupDescriptor = L"FileGroupDescriptorW";
inline constexpr const wchar_t* kFmtFileContents = L"FileContents";

// Opens the clipboard without an owner window (up to `tries` attempts, 5 ms apart), runs `work`
// on this thread and closes the clipboard again.
Status withClipboard(int tries, const std::function<Status()>& work);

// The largest file drop list block the raw route writes.
inline constexpr size_t kRawHDropLimit = 1024 * 1024;

// The raw route alone: the file drop list and the effect written directly and verified.
Status setSystemFileClipboardRaw(const std::vector<std::string>& paths, bool cut);
// Writes the drop effect onto the clipboard without emptying it and reads it back.
Status writePreferredDropEffect(uint32_t effect);

// One read of the file list and the cut flag.
Result<FileClipboardData> readFileClipboardOnce();

// The clipboard log "cv_clip_diag.log" in the diagnostics folder.
void clipLog(const std::string& errorText);

// Page methods that only read or clear the system's clipboard.
Result<FileClipboardData> GetFileClipboard();
bool ClipboardHasFiles();
uint32_t ClipboardSeq();
// After a cut was pasted (its files moved): empties the clipboard when it still offers exactly
// that cut, so that it cannot be pasted a second time from a place that is now empty. True when
// it was cleared.
Result<bool> ClearPastedCut(const std::vector<std::string>& paths);

// The program's writes to the file clipboard: the clipboard thread, the data object we last
// placed there, and the devices whose items it reads. One per process (its thread owns the
// process's OLE clipboard window); ending it ends the thread after its queued tasks.
class FileOpRegistry;

class FileClipboard {
public:
    explicit FileClipboard(std::shared_ptr<Devices> devices);
    FileClipboard(const FileClipboard&) = delete;
    FileClipboard& operator=(const FileClipboard&) = delete;

    // Page method SetFileClipboard: the paths resolved, then the route choice: nothing for no
    // paths; the device route when any path is a device path; the shell's own data object when
    // all paths share one folder (twice, then the raw route); otherwise the raw route.
    Status set(const std::vector<std::string>& paths, bool cut);
    // Places a full data object for `items` on the clipboard from the clipboard thread and releases
    // the creator's reference. A task that runs after its caller gave up waiting, or after the
    // clipboard changed since the request, writes nothing (it would replace newer content).
    Status placeDataObject(std::vector<DragItem> items, bool cut, std::chrono::milliseconds limit = kClipTaskLimit);
    // When the clipboard still holds our data object, renders it onto the clipboard so that the
    // data outlives the program (called when the program quits).
    void flushOwnObject();
    // Page method ImportClipboardFiles (transfer/clip_import_windows), one copy operation registered
    // with `ops`.
    Result<int64_t> importFiles(FileOpRegistry& ops, const std::string& dir);

    ClipboardThread& thread() { return thread_; }
    // Ends the clipboard thread after its queued tasks (at the program's end).
    void stop() { thread_.stop(); }

private:
    Status setResolved(const std::vector<std::string>& paths, bool cut);
    // The shell's route alone (one folder), in an OLE apartment of its own
    // (transfer/ole_apartment_windows).
    Status setViaShell(const std::vector<std::string>& paths, bool cut);
    // The device route: a hand-built data object placed on the clipboard from the clipboard thread.
    Status setViaCustomObj(const std::vector<std::string>& paths, bool cut);

    std::shared_ptr<Devices> devices_;
    std::mutex ownObjectMu_;
    IDataObject* ownObject_ = nullptr;  // the object we last placed; only compared, never called
    ClipboardThread thread_;  // last: ended before the members its tasks use go
};

}  // namespace tarvok
