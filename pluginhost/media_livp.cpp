/*
 * Finds the playable video of a Live Photo package and keeps it as a plain file in the media
 * folder. LivpVideos::sourceOf passes other paths through; for a package it derives the target
 * name, takes the extraction lock and reuses a file already there, otherwise extractLivpVideo
 * unpacks it. The video reaches its final name only by a rename after a complete write, so a
 * reader finds a whole file or none.
 */
#include "pluginhost/media_livp.h"

#include <winsock2.h>
#include <windows.h>


#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"
#include "pluginhost/media_tools.h"
#include "shell/zip_archive.h"

namespace tarvok {

namespace {

bool endsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && iequalsAscii(s.substr(s.size() - tail.size()), tail);
}

}  // namespace

std::string mediaTempDir() { return joinPath(tempDir(), "TarvokMedia"); }

std::string mediaTempPathExt(const std::string& mediaDir, const std::string& path, const std::string& ext) {
    return joinPath(mediaDir, mediaRemuxKey(path) + ext);
}

bool extractLivpVideo(const std::string& package, const std::string& target, uint64_t maxInflated) {
    auto entries = readZip(package, maxInflated);
    if (!entries) return false;
    const ZipEntry* best = nullptr;
    for (const ZipEntry& e : *entries) {
        if (e.isDir || e.data.empty() || !endsWithNoCase(e.name, ".mov")) continue;
        if (!best || e.data.size() > best->data.size()) best = &e;
    }
    if (!best) return false;
    if (!createDirs(parentDir(target))) return false;
    const std::string part = target + ".part";
    const std::wstring wpart = longPathW(part);
    {
        // Opened without sharing and truncating, so bytes left from an interrupted run are
        // discarded.
        UniqueFile h(CreateFileW(wpart.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return false;
        const char* p = best->data.data();
        size_t left = best->data.size();
        bool ok = true;
        while (left > 0 && ok) {
            // Pieces of at most 16 MiB keep the length within a DWORD: 40 MiB goes out as 16, 16
            // and 8.
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 24)), written = 0;
            ok = WriteFile(h.get(), p, chunk, &written, nullptr) && written == chunk;
            p += written;
            left -= written;
        }
        // Closed even after a failed write: the unshared handle would block the rename and the
        // delete below.
        ok = h.close() && ok;
        if (!ok || !MoveFileExW(wpart.c_str(), longPathW(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DeleteFileW(wpart.c_str());
            return false;
        }
    }
    return true;
}

std::string LivpVideos::sourceOf(const std::string& path) {
    if (!endsWithNoCase(path, ".livp")) return path;
    const std::string target = mediaTempPathExt(mediaDir_, path, ".mov");
    std::lock_guard lock(extractMu_);
    if (auto st = statNoFollow(target); st && !st->isDir && st->size > 0) return target;
    return extractLivpVideo(path, target) ? target : std::string();
}

}  // namespace tarvok
