// Plug-in packages on disk: the guarded unpacker (a ZIP file into a folder, refusing entries that
// would land outside it, device names, links, too many entries and contents that inflate past
// their declared size or past the package limit), the package's manifest, and the merge of an
// unpacked package over a plug-in folder with backups and a rollback on failure.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugins/plugin_merge_record.h"

namespace tarvok {

// The unpacker's limits.
inline constexpr uint64_t kPluginUnpackMaxBytes = 256ull << 20;  // all entries together, inflated
inline constexpr size_t kPluginUnpackMaxEntries = 20000;

// A name the system keeps as written in any folder: one a new item may be named (fs/names: no
// device name such as "con" or "LPT1.txt", no reserved character, no final dot), with no final
// blank and no control character. Every part of a package's entry names is one, and so is the id
// that names a new plug-in's folder.
bool plainItemName(std::string_view name);

// Unpacks the package at `zipPath` into `target` (normally a fresh stage folder). Files written
// before a refusal stay; the caller removes its stage. `sums`, when given, gets the size and
// checksums of every file written, for the merge (plugins/plugin_merge_record.h).
Status unzipPluginPackage(const std::string& zipPath, const std::string& target, PluginStageSums* sums = nullptr);

struct PluginPkgManifest {
    std::string id, name, version, type;
};
// "plugin.json" of a package: a read failure unchanged, "plugin.json 解析失败：%w", "plugin.json 缺少 id".
Result<PluginPkgManifest> readPluginPkgManifest(const std::string& path);

struct PluginAppliedFile {
    std::string dst, backup;
    bool hadOld = false;
    std::string staged;  // where the written file came from when it was moved out of the stage
};

// The file operations of a merge, a seam for tests that make one fail half-way.
struct PluginMergeOps {
    std::function<Status(const std::string& from, const std::string& to)> copy;    // copyPluginFile
    std::function<Status(const std::string& from, const std::string& to)> rename;  // one attempt
    // Puts a stage file where nothing stands now: moved on the same volume (answers true, the
    // stage no longer holds it), else copied (false). With `overOld` the file at `to` is replaced
    // by the move in one step, and never written into (its backup is a second name of it): a move
    // that fails is the answer, nothing is copied. A moved file is given the access rules of its
    // new folder when `takeFolderRights` (the merge leaves that out where the stage's folder
    // passes on the same rules). placePluginFile.
    std::function<Result<bool>(const std::string& from, const std::string& to, bool takeFolderRights, bool overOld)>
        place;
    // Gives the file `existing` the second name `link` on its volume (a hard link): a replaced
    // file's backup without moving it. Unset, or failing, the file is moved aside instead.
    std::function<Status(const std::string& existing, const std::string& link)> link;
    std::function<void()> retryPause;  // 200 ms
    std::string workDir;               // where a backup folder goes when the plug-in folder can't hold one
    // Takes the backup folder of a merge that succeeded, under its clean-up name, for removal
    // off the merge's path (PluginCleanup::remove); unset, the merge removes it before it returns.
    std::function<void(const std::string& folder)> discard;
};
PluginMergeOps defaultPluginMergeOps();
Result<bool> placePluginFile(const std::string& from, const std::string& to, bool takeFolderRights = true,
                             bool overOld = false);

// Merges the unpacked package in `stage` over `pluginDir` ("public\..." goes to the plug-in
// root's "public"). Identical files are skipped: known from the unpacker's `sums` and the plug-in
// folder's merge record without reading them, else by comparing the bytes. Replaced ones are moved
// into a backup folder first; a failure rolls back what was written, newest first. The backup
// folder is removed at the end unless a restore failed: then it stays, and the error says where
// it is; after a merge that succeeded it is moved into the plug-in root under a clean-up name
// (kPluginCleanupPrefix) and handed to `ops.discard` when that is set, together with clean-up
// folders earlier runs left there. The merge record is updated only after a merge that succeeded.
// The stage is used up: its files are moved into place where they can be (a failed merge moves
// them back), so a stage is merged once and then removed, as installs and updates do.
Status mergePluginTree(const std::string& stage, const std::string& pluginDir, const PluginMergeOps& ops,
                       const PluginStageSums* sums = nullptr);
Status mergePluginTree(const std::string& stage, const std::string& pluginDir);

// Undoes a merge's writes newest first; false when a replaced file could not be brought back.
bool rollbackPluginFiles(const std::vector<PluginAppliedFile>& applied, const PluginMergeOps& ops);
Status renamePluginFileWithRetry(const std::string& from, const std::string& to, const PluginMergeOps& ops);
bool sameFileContent(const std::string& a, const std::string& b);
bool sameVolume(const std::string& a, const std::string& b);

}  // namespace tarvok
