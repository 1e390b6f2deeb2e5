// The file operations on "webdav://" paths that answer at once: listing, properties, whole-file
// reads for the viewers, text written back by the editor, opening through a local copy, new
// folders and files, renaming, and the items' icons. Every request goes through the server's
// shared client (WebDavStore::clientFor). The copy, move and delete jobs are in webdav_transfer.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "remote/webdavstore.h"

namespace tarvok {

// Opens a local file with its default program.
using LocalOpener = std::function<Status(const std::string& localPath)>;
// The icon of a file type by its extension with the dot ("" when none).
using FileTypeIconOf = std::function<std::string(const std::string& dottedExt)>;

// What an entry point works on: the parsed path with its server and the server's client.
struct WebDavTarget {
    WebDavServer server;
    std::string rel;  // relative to the server's root, no "/" at the ends
    std::shared_ptr<WebDavClient> client;
    std::string path(std::string_view rel) const;  // "webdav://" + id + "/" + rel
};

class WebDavFiles {
public:
    // `cacheRoot`: the folder of local copies ("Corvane\webdav-cache" in the user cache folder).
    WebDavFiles(std::shared_ptr<WebDavStore> store, std::string cacheRoot, LocalOpener opener);

    Result<WebDavTarget> target(std::string_view path);
    WebDavStore& store() { return *store_; }

    Result<std::vector<Entry>> listDir(const std::string& path);
    Result<FileProps> props(const std::string& path);
    // The whole file, when `limit` (bytes, 0 or less: none) allows it.
    Result<std::string> readBytes(const std::string& path, int64_t limit);
    Status writeText(const std::string& path, const std::string& text, const std::string& encoding);
    // Downloads the file into the cache (or reuses the copy there) and opens it.
    Status openFile(const std::string& path);
    // The local copy of a file in the cache: reused while its size and modification time are the
    // server's, otherwise streamed to disk again.
    Result<std::string> download(const WebDavTarget& t);
    Result<std::string> cachePath(const WebDavServer& server, std::string_view rel) const;

    Result<std::string> createFolder(const std::string& parent, const std::string& name);
    Result<std::string> createFile(const std::string& parent, const std::string& name);
    Result<std::string> rename(const std::string& path, const std::string& newName);

private:
    std::shared_ptr<WebDavStore> store_;
    std::string cacheRoot_;
    LocalOpener opener_;
};

// The icon of a "webdav://" item: a folder gets the stock folder icon, a file the icon of its
// type, a file without extension (or type icon) the stock document icon.
std::string webdavIcon(const std::string& path, int size, bool isDir, const FileTypeIconOf& typeIcon);

}  // namespace tarvok
