/*
 * Answers requests for extension items from a map and runs the probe on a miss. A request becomes
 * a key; a hit is relabelled from the stored file's name to the asked one, while a miss is probed,
 * converted, stored and returned. The warm-up takes the same path ahead of time, reducing a folder
 * listing to file types not held yet and asking for one file of each. Keys keep the order of the
 * classes, so a menu hits a warmed entry only when it passes the same classes in the same order.
 */
#include "menus/comcache.h"

#include <atomic>
#include <set>
#include <thread>

#include "base/diag_windows.h"
#include "menus/shellmenu_registry_windows.h"

namespace tarvok {
namespace {

std::string lowerAscii(std::string s) {
    // Only A to Z change, so the bytes of UTF-8 text pass through and the locale has no effect.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The text from the last dot, when no separator follows it; "" when none.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return "";
    // In "C:\a.b\readme" the last dot belongs to a folder, so the path has no extension.
    if (name.find_first_of("\\/", dot) != std::string::npos) return "";
    return name.substr(dot);
}

// A name such as ".gitignore" is all extension and gives an empty stem.
std::string stemOf(const std::string& name) {
    const std::string ext = extensionOf(name);
    return name.substr(0, name.size() - ext.size());
}

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces the occurrences of a name that stand as a whole name: not inside a longer word of
// letters or digits (a stem "a" stays in "Avast").
void replaceWholeNames(std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would match at every position, so an empty stem leaves the text alone.
    if (from.empty() || to.empty()) return;
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
        // An end is tested only where the name itself has a word byte there, so "(1)" also matches
        // right after a letter. Bytes of non-ASCII text are not word bytes, so a name directly
        // beside Chinese text is still found.
        const bool startsWord = isWordByte(from.front()) && at > 0 && isWordByte(text[at - 1]);
        const size_t end = at + from.size();
        const bool endsWord = isWordByte(from.back()) && end < text.size() && isWordByte(text[end]);
        if (startsWord || endsWord) {
            at += 1;
            continue;
        }
        text.replace(at, from.size(), to);
        // Skips the inserted text: replacing "a" by "a b" would otherwise find its own "a" again
        // without end.
        at += to.size();
    }
}

SysMenuItem menuItemOf(const ComProbeItem& p) {
    SysMenuItem item;
    item.label = p.label;
    item.kind = kSysItemExtension;
    item.clsid = p.clsid;
    item.cmdId = p.cmdId;
    item.icon = p.icon;
    item.flat = p.flat;
    // A child without a label is dropped together with its whole subtree.
    for (const auto& c : p.children)
        if (!c.label.empty()) item.children.push_back(menuItemOf(c));
    return item;
}

}  // namespace

std::string comCacheKey(const std::vector<std::string>& classes, const std::string& path) {
    std::string key;
    for (size_t i = 0; i < classes.size(); ++i) key += (i ? "," : "") + classes[i];
    key += "|";
    // Classes "txtfile" and "*" with "C:\d\A.TXT" give "txtfile,*|.txt".
    const std::string ext = extensionOf(path);
    if (!ext.empty())
        key += lowerAscii(ext);
    else
        key += std::string(1, '\0') + lowerAscii(fileNameOf(path));
    return key;
}

std::vector<SysMenuItem> rewriteMenuBasenames(const std::vector<SysMenuItem>& items, const std::string& oldName,
                                              const std::string& newName) {
    if (oldName.empty() || newName.empty() || oldName == newName) return items;
    const std::string oldStem = stemOf(oldName), newStem = stemOf(newName);
    std::vector<SysMenuItem> out = items;
    std::function<void(SysMenuItem&)> rewrite = [&](SysMenuItem& item) {
        // From "report.txt" to "notes.txt", this pass turns "report.zip" into "notes.zip" and also
        // covers the full name. The second pass matters when a stem is empty, as with
        // ".gitignore", where this one does nothing.
        replaceWholeNames(item.label, oldStem, newStem);
        replaceWholeNames(item.label, oldName, newName);
        for (auto& c : item.children) rewrite(c);
    };
    for (auto& item : out) rewrite(item);
    return out;
}

std::vector<SysMenuItem> comProbeItemsToMenu(const std::vector<ComProbeItem>& items) {
    std::vector<SysMenuItem> out;
    for (const auto& p : items)
        if (!p.label.empty() && (p.flat || !p.icon.empty())) out.push_back(menuItemOf(p));
    return out;
}

ExtensionItemCache::ExtensionItemCache(std::shared_ptr<IsolatedComProbe> probe) : probe_(std::move(probe)) {}

void ExtensionItemCache::logProbeFailureOnce(const std::string& key, const Error& error) {
    bool first = false;
    {
        std::lock_guard lock(mu_);
        // `insert` reports true only for a new key, so of several threads failing on one key a
        // single one logs, after the lock is released.
        first = loggedFailures_.insert(key).second;
    }
    if (first) cmdDiag("COM 处理器枚举已跳过（主进程安全）[" + key + "]: " + error.message());
}

Result<std::vector<ComProbeItem>> ExtensionItemCache::probe(const std::vector<std::string>& classes, const std::string& path) {
    if (!probe_) return fail("COM 探测子进程未接入");
    return probe_->list(classes, path);
}

std::vector<SysMenuItem> ExtensionItemCache::itemsFor(const std::vector<std::string>& classes, const std::string& path) {
    const std::string key = comCacheKey(classes, path);
    {
        std::unique_lock lock(mu_);
        auto it = kept_.find(key);
        if (it != kept_.end()) {
            // Copied because another thread may clear the map once the lock is released, which
            // would invalidate `it`.
            Kept entry = it->second;
            lock.unlock();
            return rewriteMenuBasenames(entry.items, entry.srcBase, fileNameOf(path));
        }
    }
    std::vector<SysMenuItem> items;
    auto probed = probe(classes, path);
    if (!probed)
        logProbeFailureOnce(key, probed.error());
    else
        items = comProbeItemsToMenu(*probed);
    std::lock_guard lock(mu_);
    // Stored after a failure too, so the key answers with no items until `clear`. The file name
    // goes with the items because later hits rename from it.
    kept_[key] = Kept{items, fileNameOf(path)};
    return items;
}

bool ExtensionItemCache::holds(const std::vector<std::string>& classes, const std::string& path) {
    std::lock_guard lock(mu_);
    // A type whose probe failed counts as held, so the warm-up does not try it again.
    return kept_.count(comCacheKey(classes, path)) > 0;
}

void ExtensionItemCache::clear() {
    std::lock_guard lock(mu_);
    kept_.clear();
}

ComMenuWarmUp::ComMenuWarmUp(std::shared_ptr<ExtensionItemCache> items, ComWarmUpHooks hooks)
    : items_(std::move(items)), hooks_(std::move(hooks)) {
    // Filling the empty hooks here lets `warm` call each one unchecked.
    if (!hooks_.sleep) hooks_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!hooks_.dragRecentlyActive) hooks_.dragRecentlyActive = [] { return false; };
    if (!hooks_.classKey) hooks_.classKey = [](const std::string& path) { return menuClassKey(path); };
}

void ComMenuWarmUp::warm(const std::vector<Entry>& entries) {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) {
        cmdDiag("[ctx] 预热跳过：已有预热在跑");
        return;
    }
    // Releases the flag on every way out, exceptions included. It is created only after the flag
    // was won, so a refused call cannot release the running one's claim.
    struct Clear {
        std::atomic<bool>& running;
        ~Clear() { running.store(false); }
    } clear{running_};
    const ComWarmUpHooks& hooks = hooks_;
    if (hooks.dragRecentlyActive()) {
        cmdDiag("[ctx] 预热跳过：拖放进行中/刚结束");
        return;
    }
    // Blocks the calling thread; with six candidates the waits alone add up to 1200 + 5 * 400 =
    // 3200 ms.
    hooks.sleep(std::chrono::milliseconds(1200));
    if (hooks.dragRecentlyActive()) {
        cmdDiag("[ctx] 预热跳过：拖放已开始");
        return;
    }
    struct Candidate {
        std::vector<std::string> classes;
        std::string path;
    };
    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    for (const auto& e : entries) {
        if (e.isDir) continue;
        const std::string ext = lowerAscii(extensionOf(e.name));
        // The first file of each extension stands for its type, so "a.JPG" and "b.jpg" give one
        // candidate.
        if (ext.empty() || !seen.insert(ext).second) continue;
        // Types already cached are not candidates and do not use up the limit of six.
        if (candidates.size() >= 6) break;
        std::vector<std::string> classes;
        if (std::string k = hooks.classKey(e.path); !k.empty()) classes.push_back(std::move(k));
        classes.push_back("*");
        classes.push_back("AllFilesystemObjects");
        if (!items_->holds(classes, e.path)) candidates.push_back({std::move(classes), e.path});
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) hooks.sleep(std::chrono::milliseconds(400));
        // Asked again before each probe, since a drag may start during a wait or the previous
        // probe.
        if (hooks.dragRecentlyActive()) {
            cmdDiag(fmt::sprintf("[ctx] 预热中止（拖放开始）已完成 %d/%d", int(i), int(candidates.size())));
            return;
        }
        items_->itemsFor(candidates[i].classes, candidates[i].path);
    }
    if (!candidates.empty()) cmdDiag(fmt::sprintf("[ctx] 预热完成 %d 类", int(candidates.size())));
}

}  // namespace tarvok
