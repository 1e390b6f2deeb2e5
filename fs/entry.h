// The two records every folder listing and property reader returns: `Entry`
// (one listed item) and `FileProps` (one item's properties). Their JSON keys
// come out in declaration order when written into an ordered JSON value; the
// page reads them by name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvok {

struct Entry {
    std::string name;
    std::string path;
    bool isDir = false;
    int64_t size = 0;
    int64_t modified = 0;  // last-write time, Unix seconds
    std::string extension;
    bool hidden = false;

    bool operator==(const Entry&) const = default;
};

struct FileProps {
    std::string name;
    std::string path;
    bool isDir = false;
    int64_t size = 0;
    int64_t modified = 0;  // Unix seconds
    int64_t created = 0;   // Unix seconds
    std::string extension;

    bool operator==(const FileProps&) const = default;
};

// The text after the last dot of a name, letter case kept; empty when there is no dot or the
// name ends with one. A name whose only dot is its first character gives the rest of the name.
std::string_view extensionOf(std::string_view name);

// A file time (100-nanosecond ticks since 1601-01-01 UTC) as whole Unix seconds; 0 stays 0
// (the file system gave no time).
constexpr int64_t unixSecondsFromFileTime(uint64_t ticks) {
    if (ticks == 0) return 0;
    return static_cast<int64_t>(ticks / 10'000'000ULL) - 11'644'473'600LL;
}

// Whole Unix seconds as a file time's ticks (the reverse of the above).
constexpr uint64_t fileTimeFromUnixSeconds(int64_t seconds) {
    return static_cast<uint64_t>(seconds + 11'644'473'600LL) * 10'000'000ULL;
}

// 1970-01-01 UTC in file-time ticks.
inline constexpr int64_t kUnixEpochFileTime = 116'444'736'000'000'000LL;

// A file time's ticks as nanoseconds since 1970 (negative before it).
constexpr int64_t unixNanosFromFileTime(int64_t ticks) { return (ticks - kUnixEpochFileTime) * 100; }

// Milliseconds since 1970 (as a page's clock gives them) as a file time's ticks.
constexpr int64_t fileTimeFromUnixMillis(int64_t millis) { return millis * 10'000 + kUnixEpochFileTime; }

// Written for any nlohmann JSON flavour, so an ordered value keeps the keys in this order.
template <class Json>
void to_json(Json& j, const Entry& e) {
    j = Json::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["isDir"] = e.isDir;
    j["size"] = e.size;
    j["modified"] = e.modified;
    j["extension"] = e.extension;
    j["hidden"] = e.hidden;
}

template <class Json>
void to_json(Json& j, const FileProps& p) {
    j = Json::object();
    j["name"] = p.name;
    j["path"] = p.path;
    j["isDir"] = p.isDir;
    j["size"] = p.size;
    j["modified"] = p.modified;
    j["created"] = p.created;
    j["extension"] = p.extension;
}

}  // namespace tarvok
