// Per-folder custom icons. A folder's icon is kept in the hidden document
// "tarvok_icons.json" of its parent folder ({v: 1, dirs: {child name: {icon}}}),
// so that it travels with the folders when they are copied or moved together.
// An icon value is a data URI, SVG source (text beginning "<"), or the name of a
// picture file in the same parent folder.
//
// The document and the pictures beside it are outside input (a share, a folder
// that came from elsewhere): reads are capped (the document at 2 MiB, a picture
// at 512 KiB), only "data:image/" URIs come out, a file value never names a path
// outside the parent folder, and links are not followed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

inline constexpr std::string_view kDirIconsDocName = "tarvok_icons.json";
inline constexpr size_t kDirIconsDocLimit = 2 * 1024 * 1024;  // encoded document
inline constexpr size_t kDirIconPictureLimit = 512 * 1024;    // a picture file beside the folders
inline constexpr size_t kDirIconsCacheFolders = 64;

inline constexpr std::string_view kDirIconRootMessage = "无法为磁盘根目录单独指定图标";
inline constexpr std::string_view kDirIconNotWritableMessage = "此位置不可写，无法保存目录图标（可能需要管理员权限）";
inline constexpr std::string_view kDirIconBadValueMessage = "图标值无效：需要 data URI、SVG 源码或同目录文件名";

struct DirIconTarget {
    std::string parent;  // the folder that holds the document
    std::string name;    // the folder's own name
    std::string raw;     // the stored value, or empty
    std::string icon;    // the value resolved to a data URI, or empty
    bool writable = false;
    std::string error;
};

struct DirIconWritable {
    bool writable = false;
    std::string reason;
};

using DirIconMap = std::map<std::string, std::string>;  // child name -> data URI

// The document of `folder` (a normalised local folder): a byte-order mark dropped, a missing `dirs`
// made empty, `v` 0 made 1. A document that does not parse, or whose `v` or `dirs` has the wrong
// type, fails with an error for which isCorruptDirIconsDoc is true; a missing document fails with
// one for which isMissingDirIconsDoc is true.
Result<nlohmann::ordered_json> readDirIconsDoc(const std::string& folder);
bool isCorruptDirIconsDoc(const Error& e);
bool isMissingDirIconsDoc(const Error& e);
// Writes the document beside a temporary copy and renames it into place, both hidden and system.
Status writeDirIconsDoc(const std::string& folder, nlohmann::ordered_json doc);

// An icon value as a data URI ("" when it resolves to nothing).
std::string resolveDirIcon(const std::string& folder, std::string_view value);
// The value to store: trimmed; "" (reset), a "data:image/" URI or SVG source unchanged; anything
// else reduced to its last path element, which must be a plain name.
Result<std::string> normalizeDirIconValue(std::string_view value);
// Whether a file may be created in `folder`, asked of its security and volume (nothing is written there).
Status dirWritable(const std::string& folder);

// Page methods that keep nothing.
DirIconTarget GetDirIconTarget(const std::string& path);
DirIconWritable CheckDirIconWritable(const std::string& folder);

// The resolved icons of the folders the page lists, kept by parent folder (a document whose time
// or size changed is read again; past kDirIconsCacheFolders folders the cache starts afresh), and
// the changes that make them stale.
class DirIcons {
public:
    // GetDirIcons: the icons of the child folders of `folder`.
    DirIconMap icons(const std::string& folder);
    // SetDirIcon: stores a folder's icon in its parent's document (an empty value removes it).
    Status set(const std::string& path, const std::string& value);
    void invalidate(const std::string& folder);
    size_t clear();  // the number of folders it held

private:
    struct Kept {
        int64_t modifiedNs = 0;  // the document's time and size when it was read
        uint64_t size = 0;
        DirIconMap icons;
    };
    std::mutex mu_;
    std::map<std::string, Kept> kept_;  // lower-cased parent folder -> resolved icons
};

template <class Json>
void to_json(Json& j, const DirIconTarget& t) {
    j = Json::object();
    j["parent"] = t.parent;
    j["name"] = t.name;
    j["raw"] = t.raw;
    j["icon"] = t.icon;
    j["writable"] = t.writable;
    j["error"] = t.error;
}

template <class Json>
void to_json(Json& j, const DirIconWritable& w) {
    j = Json::object();
    j["writable"] = w.writable;
    j["reason"] = w.reason;
}

}  // namespace tarvok
