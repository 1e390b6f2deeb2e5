// Files dropped on a folder of the page from other programs. With a surface that gives the
// dropped paths, they go to the page as "extFilesDropped" {dir, files} at once. A browser page
// gets the dropped files' contents but not their paths: its drop handler hands the files and
// folders over in pieces, they are written into a staging folder of their own, and the staged
// items then go the same way ("extFilesDropped" with the staging token added), so the copy into
// the folder runs as an ordinary copy job with its conflict questions, progress and cancel.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "webshell/window.h"

namespace tarvok {

// Sends "extFilesDropped" {dir, files} to `events`; nothing when either is empty.
void forwardDroppedFiles(EventEmitter& events, const std::string& dir, const std::vector<std::string>& files);
// The main window's hook for drops that carry paths: the shell's payload is the paths; the
// folder under the pointer comes from the surface's drop-target details, which a plain native
// window does not have (no folder: nothing happens).
void setupFileDrop(webshell::Window* window, std::shared_ptr<EventEmitter> events);

// The staging road: the drops being handed over, each with its staging folder. A token names one
// drop; relative paths use "/" or "\" between names. Only the page that began a drop may go on
// with it; native callers (the copy job) may too.
class DropStagings {
public:
    Result<std::string> uploadBegin(const std::string& dir);
    Status uploadDir(const std::string& token, const std::string& relPath);
    // Writes `base64` at `offset` of the file (created when offset is 0).
    Status uploadWrite(const std::string& token, const std::string& relPath, double offset, const std::string& base64);
    // Sets the files' modification times ([{"path", "modified" (ms since 1970)}]) and sends the
    // event to `events`.
    Status uploadFinish(EventEmitter& events, const std::string& token, const std::string& times);
    // Removes the staging folder (after the copy, or when the page gives up).
    void uploadRelease(const std::string& token);
    // The staging folder of a token ("" when unknown), for tests.
    std::string stagingDir(const std::string& token);

private:
    struct Staging {
        std::string dir;                 // the target folder on the page
        std::string root;                // our staging folder
        std::vector<std::string> top;    // staged top-level items, in drop order
        std::optional<uint64_t> window;  // the window whose page began the drop (none: begun natively)
    };
    struct StagedPath {
        std::string path;
        std::string top;  // the staged top-level item it lies in
    };
    Result<Staging> stagingOf(const std::string& token);
    void rememberTop(const std::string& token, const std::string& first);
    Result<StagedPath> stagedPath(const std::string& token, const std::string& rel);

    std::mutex mu_;
    std::map<std::string, Staging> stagings_;
};

}  // namespace tarvok
