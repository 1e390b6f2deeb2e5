/*
 * Reads, changes and writes the sidebar's pins and pin groups, and builds the item list the page
 * shows. A change locks the store, decodes the whole document, checks the request against it,
 * edits it in memory and saves it, so a request refused on the way leaves the file as it was.
 * Paths are compared by their folded form. Order lives in the ord numbers rather than in the
 * array, which is why most position-dependent edits sort first and number afresh afterwards.
 */
#include "fs/pingroup.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <type_traits>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/extfs_paths.h"
#include "fs/location_owner.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Lower case of the whole text (not only ASCII), as paths and names are compared.
std::string lowerText(std::string_view text) {
    // The invariant locale keeps comparisons the same under every user language. Empty text
    // returns early because LCMapStringEx rejects a length of zero, and a failed mapping falls
    // back to the text unfolded.
    std::wstring w = toWide(text);
    if (w.empty()) return {};
    std::wstring out(w.size() * 2 + 4, L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.c_str(), static_cast<int>(w.size()),
                                out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (n <= 0) return std::string(text);
    // With an explicit source length the call adds no terminator, so n is exactly the number of
    // characters to keep from the larger buffer.
    out.resize(static_cast<size_t>(n));
    return toUtf8(out);
}

// Counts the bytes that do not have the form 10xxxxxx, since those only continue a character in
// UTF-8. The bytes E5 88 86 make one character and count as 1.
size_t codePoints(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Digits come out lowest first and are reversed at the end: 71 gives "z" (35), then "1", hence
// "1z". Zero needs its own case because the loop would produce no digit.
std::string base36(uint64_t v) {
    if (v == 0) return "0";
    std::string out;
    while (v) {
        out.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
        v /= 36;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The unit is nanoseconds but the clock may tick more coarsely, so two quick calls can return the
// same value; createGroup allows for that.
uint64_t unixNanos() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

int64_t unixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// ---- decoding ------------------------------------------------------------------------------

template <class T>
bool readOptional(const nlohmann::json& obj, const char* key, T& out) {
    // A missing or null key counts as success and leaves the default in `out`; a value of the
    // wrong type fails. For a number, 3 is accepted while 3.0 and "3" are not.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
        out = it->get<std::string>();
    } else {
        if (!it->is_number_integer()) return false;
        out = it->get<int64_t>();
    }
    return true;
}

// One malformed entry rejects the whole form instead of being skipped, because the next save
// writes back only what was decoded. For the same reason a new field has to be added both here and
// in encodePinsConfig, or it disappears on the next change.
std::optional<PinsConfig> decodeCurrent(const nlohmann::json& doc) {
    if (doc.is_null()) return PinsConfig{};
    if (!doc.is_object()) return std::nullopt;
    PinsConfig c;
    if (auto it = doc.find("pins"); it != doc.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& p : *it) {
            if (!p.is_object()) return std::nullopt;
            PinEntry e;
            if (!readOptional(p, "path", e.path) || !readOptional(p, "ts", e.ts) || !readOptional(p, "ord", e.ord) ||
                !readOptional(p, "group", e.group))
                return std::nullopt;
            c.pins.push_back(std::move(e));
        }
    }
    if (auto it = doc.find("groups"); it != doc.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& g : *it) {
            if (!g.is_object()) return std::nullopt;
            PinGroup pg;
            if (!readOptional(g, "id", pg.id) || !readOptional(g, "name", pg.name) || !readOptional(g, "ord", pg.ord))
                return std::nullopt;
            c.groups.push_back(std::move(pg));
        }
    }
    return c;
}

// The older form: {pins: [path, ...]}; each path a pin with ts 0, ord 0 and no group.
std::optional<PinsConfig> decodeOlder(const nlohmann::json& doc) {
    if (!doc.is_object()) return std::nullopt;
    PinsConfig c;
    auto it = doc.find("pins");
    if (it == doc.end() || it->is_null()) return c;
    if (!it->is_array()) return std::nullopt;
    for (const auto& p : *it) {
        if (!p.is_string()) return std::nullopt;
        // With equal ts and ord, sortPins has nothing to sort by, and being stable it keeps the
        // order in which the paths are listed.
        c.pins.push_back(PinEntry{p.get<std::string>(), 0, 0, {}});
    }
    return c;
}

// ERROR_PATH_NOT_FOUND covers a parent folder that does not exist yet. Other codes, such as denied
// access, do not prove that the file is absent.
bool isMissingFileError(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Takes the path as a Result so that a store built without a usable path answers with that
// original error.
Result<PinsConfig> readPins(const Result<std::string>& path) {
    if (!path) return fail(path.error());
    auto bytes = readFile(*path);
    if (!bytes) return fail(std::move(bytes.error()));
    return decodePinsConfig(*bytes);
}

// A path that no location owner takes must name an existing local folder.
Status checkPinnableFolder(const std::string& path) {
    if (path.empty()) return fail("路径不存在");
    auto resolved = resolvePath(path);
    if (!resolved || isVirtualPath(*resolved)) return fail("路径不存在");
    // The resolved path serves this check only; pin() stores the path as it was sent, trimmed.
    const DWORD a = GetFileAttributesW(longPathW(*resolved).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return fail("路径不存在");
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return fail("只能固定文件夹");
    return {};
}

// Works on its own copy and sorts stably, so groups with equal ord stay in document order.
std::vector<PinGroup> groupsInOrder(std::vector<PinGroup> groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const PinGroup& a, const PinGroup& b) { return a.ord < b.ord; });
    return groups;
}

// The pointer leads into the caller's vector and is valid only until that vector changes.
const PinGroup* findGroup(const std::vector<PinGroup>& groups, const std::string& id) {
    for (const auto& g : groups)
        if (g.id == id) return &g;
    return nullptr;
}

// Returns the trimmed name in its original case, or the reason it is refused. Length is measured
// after trimming, and names that differ only in case or outer blanks collide. `exceptId` leaves
// the group being renamed out of the comparison, so "Work" can become "work"; createGroup passes
// an empty id.
Result<std::string> normalizePinGroupName(const std::vector<PinGroup>& groups, const std::string& name,
                                          const std::string& exceptId) {
    std::string trimmed = trim(name);
    if (trimmed.empty()) return fail("分组名不能为空");
    if (codePoints(trimmed) > static_cast<size_t>(kMaxPinGroupNameChars))
        return fail(fmt::format("分组名最多 {} 个字符", kMaxPinGroupNameChars));
    const std::string folded = lowerText(trimmed);
    for (const auto& g : groups) {
        if (g.id == exceptId) continue;
        if (lowerText(trim(g.name)) == folded) return fail("已有同名分组: " + trimmed);
    }
    return trimmed;
}

// The lookup key for a path sent by the page. Stored paths are folded without trimming, since
// pin() trims before it stores.
std::string lowerTrimmed(std::string_view path) { return lowerText(trimView(path)); }

// Matches exactly a letter and a colon, so the caller has to strip trailing separators first:
// "C:\" must arrive as "C:".
bool isDriveVolume(std::string_view p) {
    return p.size() == 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// ---- the document --------------------------------------------------------------------------

Result<std::string> pinsFile() {
    auto config = productConfigDir();
    if (!config) return fail(std::move(config.error()));
    return joinPath(*config, "pins.json");
}

Result<PinsConfig> decodePinsConfig(const std::string& bytes) {
    // With exceptions turned off, malformed text yields a discarded value and ends in the same
    // failure as an unknown form.
    auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (!doc.is_discarded()) {
        // The current form goes first. A document of the older form fails there at its first pin,
        // which is a string and not an object, and so reaches the second decoder.
        if (auto c = decodeCurrent(doc)) return *c;
        if (auto c = decodeOlder(doc)) return *c;
    }
    return fail("pins.json 格式无法识别");
}

std::string encodePinsConfig(const PinsConfig& config) {
    // ordered_json keeps keys in the order they are assigned, so the assignments below fix the
    // layout of the file.
    OrderedJson doc = OrderedJson::object();
    OrderedJson pins = OrderedJson::array();
    for (const auto& p : config.pins) {
        OrderedJson e = OrderedJson::object();
        e["path"] = p.path;
        e["ts"] = p.ts;
        e["ord"] = p.ord;
        // Left out when empty; decoding then leaves the group at its empty default.
        if (!p.group.empty()) e["group"] = p.group;
        pins.push_back(std::move(e));
    }
    doc["pins"] = std::move(pins);
    if (!config.groups.empty()) doc["groups"] = config.groups;
    return doc.dump(2);
}

void sortPins(std::vector<PinEntry>& pins) {
    std::stable_sort(pins.begin(), pins.end(), [](const PinEntry& a, const PinEntry& b) {
        // For example, ord -1 comes before ord 0, and of two pins with ord 0 the one with ts 200
        // comes before the one with ts 100.
        if (a.ord != b.ord) return a.ord < b.ord;
        return a.ts > b.ts;
    });
}

// Goes by the vector's present order and ignores the old ord values, so callers sort first. A(g2),
// B(), C(g1), D(g2) becomes B 0, A 1, D 2, C 3: g2 precedes g1 because its first pin does,
// whatever the groups' own ord.
void renumberPins(std::vector<PinEntry>& pins) {
    std::vector<PinEntry> ordered;
    ordered.reserve(pins.size());
    for (const auto& p : pins)
        if (p.group.empty()) ordered.push_back(p);
    std::vector<std::string> groupOrder;
    for (const auto& p : pins)
        if (!p.group.empty() && std::find(groupOrder.begin(), groupOrder.end(), p.group) == groupOrder.end())
            groupOrder.push_back(p.group);
    for (const auto& g : groupOrder)
        for (const auto& p : pins)
            if (p.group == g) ordered.push_back(p);
    for (size_t i = 0; i < ordered.size(); ++i) ordered[i].ord = static_cast<int64_t>(i);
    pins = std::move(ordered);
}

std::string pinDisplayName(const std::string& path, const DriveLabel& driveLabel) {
    std::string p = path;
    while (!p.empty() && isSeparator(p.back())) p.pop_back();
    // A path made only of separators has no name left to show and is returned whole.
    if (p.empty()) return path;
    // WebDAV servers and plug-in locations are named by their owners once those land; until then
    // their last element stands for them, as for any other location.
    const bool unc = p.size() > 2 && isSeparator(p[0]) && isSeparator(p[1]);
    if (isDriveVolume(p)) {
        const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
        // An empty std::function throws when called, hence the test. "c:\" with the label "Data"
        // becomes "Data (C:)".
        std::string label = driveLabel ? trim(driveLabel(letter)) : std::string();
        if (label.empty()) label = "本地磁盘";
        return label + " (" + letter + ":)";
    }
    if (unc) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : std::string_view(p).substr(2)) {
            if (isSeparator(c)) {
                parts.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        parts.push_back(cur);
        // A share is shown with its server: "\\srv\docs" becomes "docs (\\srv)". A deeper path
        // such as "\\srv\docs\a" has three parts and falls through to its last element, "a".
        if (parts.size() == 2 && !parts[0].empty() && !parts[1].empty()) return parts[1] + " (\\\\" + parts[0] + ")";
        if (parts.size() == 1) return parts[0];  // a bare server: the volume without its backslashes
    }
    // Trailing separators are already gone, so the part after the last one is not empty:
    // "D:\Photos\" gives "Photos".
    const auto cut = p.find_last_of("\\/");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// ---- the store -----------------------------------------------------------------------------

PinStore::PinStore(Result<std::string> file, std::shared_ptr<const LocationOwners> locations, DriveLabel label)
    : file_(std::move(file)), locations_(std::move(locations)), label_(std::move(label)) {}

// Takes no lock itself. The page methods call it with mu_ held, and as a std::mutex cannot be
// locked twice by one thread, they must not call one another while holding it.
Result<PinsConfig> PinStore::load() const { return readPins(file_); }

// How PinFolder and CreatePinGroup start: the document as it stands, an empty one when there is
// none. A document that exists but cannot be read or parsed is never replaced by an empty one: its
// pins would be lost. An empty file (what a cut-short in-place write of older versions left) holds
// nothing and counts as none.
Result<PinsConfig> PinStore::loadOrEmpty() const {
    if (!file_) return fail(file_.error());
    const std::string& path = *file_;
    // GetLastError is read within the same condition, before another system call can replace the
    // code. With any other error the code goes on to readFile, whose failure is reported instead
    // of being taken for an empty document.
    if (GetFileAttributesW(toWide(path).c_str()) == INVALID_FILE_ATTRIBUTES && isMissingFileError(GetLastError()))
        return PinsConfig{};
    auto bytes = readFile(path);
    if (!bytes) return fail(std::move(bytes.error()));
    if (trimView(*bytes).empty()) return PinsConfig{};
    return decodePinsConfig(*bytes);
}

// Call it with mu_ held since the load that produced `config`; otherwise a change saved in between
// would be overwritten.
Status PinStore::save(const PinsConfig& config) const {
    if (!file_) return fail(file_.error());
    return writeFileAtomic(*file_, encodePinsConfig(config));
}

// ---- page methods --------------------------------------------------------------------------

std::vector<ShellItem> PinStore::pinnedItems() {
    std::vector<ShellItem> items = knownFolders();
    std::vector<PinEntry> pins;
    {
        // The lock covers only the read. Sorting and looking up drive labels work on a private
        // copy and do not hold up other calls.
        std::lock_guard lock(mu_);
        // If the document is missing or unreadable, the page still gets the standard folders.
        if (auto c = load()) pins = std::move(c->pins);
    }
    sortPins(pins);
    std::set<std::string> seen;
    // Seeding the set with the standard folders hides a pin that repeats one of them, and the
    // insert below hides later duplicates. setOrder has to apply the same rule, because it expects
    // exactly the pins shown here.
    for (const auto& it : items) seen.insert(lowerText(it.path));
    for (const auto& p : pins) {
        if (!seen.insert(lowerText(p.path)).second) continue;
        items.push_back(ShellItem{pinDisplayName(p.path, label_), p.path, true, p.group});
    }
    return items;
}

Status PinStore::pin(const std::string& rawPath) {
    const std::string path = trim(rawPath);
    if (isExtFsPath(path)) {
        // Only the root of a saved plug-in location is pinned; an archive's folders are not.
        auto p = parseExtFsPath(path);
        if (!p) return fail(std::move(p.error()));
        if (!p->isLocation() || !p->isRoot()) return fail("压缩包内容暂不支持固定到侧边栏");
    } else if (auto owner = locations_->owner(locationKindOf(path))) {
        // Any other location that is not a local folder: its owner says what of it can be pinned.
        if (auto s = owner->listing->pinnable(path); !s) return s;
    } else if (auto s = checkPinnableFolder(path); !s) {
        return s;
    }
    // The location checks above run before the lock is taken, so a slow disk or server does not
    // block other pin calls.
    std::lock_guard lock(mu_);
    auto config = loadOrEmpty();
    if (!config) return fail(std::move(config.error()));
    const std::string folded = lowerText(path);
    // Starting at 0 means the new pin gets -1 or less and sorts first: with ords 0, 1, 2 it gets
    // -1, and the pin after it -2. No existing pin needs renumbering.
    int64_t smallest = 0;
    for (const auto& p : config->pins) {
        // Pinning a folder again succeeds without writing; the pin keeps its time, position and
        // group.
        if (lowerText(p.path) == folded) return {};
        smallest = std::min(smallest, p.ord);
    }
    config->pins.push_back(PinEntry{path, unixSeconds(), smallest - 1, {}});
    return save(*config);
}

Status PinStore::unpin(const std::string& rawPath) {
    const std::string folded = lowerTrimmed(rawPath);
    std::lock_guard lock(mu_);
    auto config = load();
    // A document that cannot be loaded is answered like a path that is not pinned.
    if (!config) return fail("该位置不在固定列表中");
    const size_t before = config->pins.size();
    // Removes every entry that folds to this path, including duplicates the sidebar hides. The
    // gaps left in ord do no harm, as the numbers are only compared.
    std::erase_if(config->pins, [&](const PinEntry& p) { return lowerText(p.path) == folded; });
    if (config->pins.size() == before) return fail("该位置不在固定列表中");
    return save(*config);
}

// The sidebar never shows a pin that repeats a standard folder or an earlier pin (see
// GetPinnedItems), so the page reorders only the pins it shows. Those hidden pins keep their
// relative order after the reordered ones instead of making every reorder fail on the count.
Status PinStore::setOrder(const std::vector<std::string>& paths) {
    const std::vector<ShellItem> standard = knownFolders();
    std::lock_guard lock(mu_);
    auto config = load();
    if (!config) return fail(std::move(config.error()));
    // Sorting comes first so that, of several duplicates, the one counted as shown is the same one
    // pinnedItems shows. The indexes collected below refer to this sorted order.
    sortPins(config->pins);
    std::set<std::string> seen;
    for (const auto& it : standard) seen.insert(lowerText(it.path));
    std::map<std::string, size_t> shownByPath;
    std::vector<size_t> hidden;
    for (size_t i = 0; i < config->pins.size(); ++i) {
        const std::string folded = lowerText(config->pins[i].path);
        // Say the sorted pins are A, a standard folder S, a, B. Then A (0) and B (3) are shown,
        // and 1 and 2 are hidden. If the page sends B, A, the result is B 0, A 1, S 2, a 3.
        if (seen.insert(folded).second)
            shownByPath.emplace(folded, i);
        else
            hidden.push_back(i);
    }
    // Equal counts, no unknown path and no repeat together prove that the page sent each shown pin
    // exactly once, so no pin can be dropped.
    if (paths.size() != shownByPath.size())
        return fail(fmt::format("固定项数量不匹配：期望 {}，收到 {}", shownByPath.size(), paths.size()));
    std::vector<PinEntry> ordered;
    std::set<size_t> used;
    for (const auto& sent : paths) {
        auto it = shownByPath.find(lowerTrimmed(sent));
        if (it == shownByPath.end()) return fail("固定项不存在: " + sent);
        if (!used.insert(it->second).second) return fail("固定项重复: " + sent);
        ordered.push_back(config->pins[it->second]);
    }
    for (size_t i : hidden) ordered.push_back(config->pins[i]);
    for (size_t i = 0; i < ordered.size(); ++i) ordered[i].ord = static_cast<int64_t>(i);
    config->pins = std::move(ordered);
    return save(*config);
}

std::vector<PinGroup> PinStore::groups() {
    std::lock_guard lock(mu_);
    auto config = load();
    // A failed load shows as an empty list, since the return type carries no error.
    if (!config) return {};
    return groupsInOrder(std::move(config->groups));
}

Result<std::string> PinStore::createGroup(const std::string& name) {
    std::lock_guard lock(mu_);
    // Allows a group to be created before the document exists.
    auto config = loadOrEmpty();
    if (!config) return fail(std::move(config.error()));
    auto normalized = normalizePinGroupName(config->groups, name, {});
    if (!normalized) return fail(std::move(normalized.error()));
    if (config->groups.size() >= static_cast<size_t>(kMaxPinGroups))
        return fail(fmt::format("分组数量已达上限（{} 个）", kMaxPinGroups));
    // Two groups created within one tick of the clock would share an id: the later one moves on.
    uint64_t nanos = unixNanos();
    std::string id = "g" + base36(nanos);
    while (findGroup(config->groups, id)) id = "g" + base36(++nanos);
    int64_t largest = 0;
    // A new group goes last: the first one gets ord 1, and after existing ords 0, 1, 2 the next
    // gets 3.
    for (const auto& g : config->groups) largest = std::max(largest, g.ord);
    config->groups.push_back(PinGroup{id, *normalized, largest + 1});
    // The id is returned only after the save succeeded, so the page does not learn of a group that
    // was not stored.
    if (auto s = save(*config); !s) return fail(std::move(s.error()));
    return id;
}

Status PinStore::renameGroup(const std::string& id, const std::string& name) {
    std::lock_guard lock(mu_);
    auto config = load();
    if (!config) return fail(std::move(config.error()));
    auto it = std::find_if(config->groups.begin(), config->groups.end(), [&](const PinGroup& g) { return g.id == id; });
    if (it == config->groups.end()) return fail("分组不存在");
    auto normalized = normalizePinGroupName(config->groups, name, id);
    if (!normalized) return fail(std::move(normalized.error()));
    it->name = *normalized;
    return save(*config);
}

Status PinStore::deleteGroup(const std::string& id) {
    std::lock_guard lock(mu_);
    auto config = load();
    if (!config) return fail(std::move(config.error()));
    if (!findGroup(config->groups, id)) return fail("分组不存在");
    std::erase_if(config->groups, [&](const PinGroup& g) { return g.id == id; });
    // The pins of the group survive as ungrouped ones. Renumbering follows vector order, so the
    // sort has to come first for them to keep their place relative to the other pins.
    sortPins(config->pins);
    for (auto& p : config->pins)
        if (p.group == id) p.group.clear();
    renumberPins(config->pins);
    return save(*config);
}

Status PinStore::moveToGroup(const std::string& path, const std::string& groupId) {
    std::lock_guard lock(mu_);
    auto config = load();
    if (!config) return fail(std::move(config.error()));
    const std::string folded = lowerTrimmed(path);
    auto& pins = config->pins;
    sortPins(pins);
    auto it = std::find_if(pins.begin(), pins.end(), [&](const PinEntry& p) { return lowerText(p.path) == folded; });
    if (it == pins.end()) return fail("该位置不在固定列表中");
    // An empty id means taking the pin out of its group and needs no lookup.
    if (!groupId.empty() && !findGroup(config->groups, groupId)) return fail("分组不存在");
    // The entry is moved out before the erase, which destroys the element and invalidates `it`.
    PinEntry moved = std::move(*it);
    pins.erase(it);
    moved.group = groupId;
    // Searches backwards for the target group's last pin; base() of that reverse iterator is the
    // position just after it. Moving A into g1 in A(), B(g1), C() gives B, A, C, which renumbering
    // turns into C 0, B 1, A 2. If the group has no pins yet, the entry goes to the end.
    auto lastOfGroup = std::find_if(pins.rbegin(), pins.rend(), [&](const PinEntry& p) { return p.group == groupId; });
    pins.insert(lastOfGroup == pins.rend() ? pins.end() : lastOfGroup.base(), std::move(moved));
    renumberPins(pins);
    return save(*config);
}

Status PinStore::setGroupsOrder(const std::vector<std::string>& ids) {
    std::lock_guard lock(mu_);
    auto config = load();
    if (!config) return fail(std::move(config.error()));
    // Together with the unknown and repeat checks below, this ensures that no group is lost when
    // the list is replaced.
    if (ids.size() != config->groups.size())
        return fail(fmt::format("分组数量不匹配：期望 {}，收到 {}", config->groups.size(), ids.size()));
    std::vector<PinGroup> ordered;
    std::set<std::string> used;
    for (const auto& id : ids) {
        const PinGroup* g = findGroup(config->groups, id);
        if (!g) return fail("分组不存在: " + id);
        if (!used.insert(id).second) return fail("分组重复: " + id);
        // Copied, not moved, because findGroup still searches config->groups for the remaining
        // ids.
        PinGroup copy = *g;
        copy.ord = static_cast<int64_t>(ordered.size());
        ordered.push_back(std::move(copy));
    }
    config->groups = std::move(ordered);
    return save(*config);
}

}  // namespace tarvok
