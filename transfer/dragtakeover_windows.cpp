/*
 * Decides whether a drop landed on a window of class `_cls_desk_`, and puts dropped items into the
 * Desktop folder. hitMarbletonDesktop feeds the cursor position to marbletonDesktopAt, which
 * climbs from the window there through its parents until the class matches. The transfer does not
 * depend on that test: applyTakeoverCopy finds the folder, and takeoverInto handles the items one
 * after another, so a failed item does not stop the next. Nothing is kept between calls; the tally
 * is the return value.
 */
#include "transfer/dragtakeover_windows.h"

#include <shlobj.h>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/free_names.h"
#include "fs/movecopy.h"
#include "fs/paths.h"
#include "fs/rename_windows.h"

namespace tarvok {
namespace {

constexpr std::wstring_view kDeskClass = L"_cls_desk_";

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Compares the cleaned text of both paths without regard to letter case, as Windows file names are
// usually matched; no file is opened.
bool sameFolderPath(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(toWide(cleanPath(a)).c_str(), -1, toWide(cleanPath(b)).c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

void announceCreated(const std::string& path) {
    const std::wstring wide = toWide(path);
    // SHCNF_FLUSH holds the call until the notification has been delivered.
    if (!wide.empty()) SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, wide.c_str(), nullptr);
}

// One item onto the desktop under `name`: a moved file by rename, else (and when the rename
// fails) a copy that leaves the source where it is. The copy is the file system's own, which
// never replaces anything and leaves no partial target behind.
Status putOnDesktop(const DragItem& item, bool move, const std::string& desktop, const std::string& name) {
    if (move && !item.isDir && renameVerified(item.path, joinPath(desktop, name))) return {};
    // The name was chosen before this call, so if something takes it in the meantime the item
    // fails instead of replacing the newcomer.
    return copyItem(item.path, desktop, name, IfTargetExists::Fail, nullptr, CancelToken{});
}

}  // namespace

DesktopHit marbletonDesktopAt(int x, int y) {
    DesktopHit out;
    out.window = WindowFromPoint(POINT{x, y});
    if (!out.window) return out;
    HWND w = out.window;
    // The window under the point counts as the first of six, so at most five parents are climbed.
    for (int i = 0; i < kDeskWalkWindows && w; ++i) {
        wchar_t name[128] = {};
        const int n = GetClassNameW(w, name, 128);
        if (n <= 0) break;
        if (!out.chain.empty()) out.chain += " < ";
        out.chain += toUtf8(std::wstring_view(name, n));
        if (CompareStringOrdinal(name, n, kDeskClass.data(), static_cast<int>(kDeskClass.size()), TRUE) ==
            CSTR_EQUAL) {
            out.hit = true;
            return out;
        }
        // For a popup window GetParent gives the owner, so the walk can pass from a popup to the
        // window that owns it.
        const HWND parent = GetParent(w);
        if (parent == w) break;
        w = parent;
    }
    return out;
}

bool hitMarbletonDesktop() {
    POINT pt{};
    if (!GetCursorPos(&pt)) return false;
    const DesktopHit h = marbletonDesktopAt(pt.x, pt.y);
    cmdDiag(fmt::format("[takeover] 落点 ({},{}) hwnd=0x{:08X} 窗口链={} → {}", pt.x, pt.y,
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h.window)), quoted(h.chain),
                        h.hit ? "命中 Marbleton 桌面，接管" : "不接管"));
    return h.hit;
}

Result<std::string> desktopDirPath() {
    PWSTR raw = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &raw)) && raw && *raw) {
        std::string path = toUtf8(raw);
        CoTaskMemFree(raw);
        return path;
    }
    // The shell's buffer is the caller's to free even when the call failed.
    if (raw) CoTaskMemFree(raw);
    auto home = homeFolder();
    if (!home) return std::unexpected(home.error());
    return *home + "\\Desktop";
}

TakeoverCounts takeoverInto(const std::vector<DragItem>& items, bool move, const std::string& desktop) {
    TakeoverCounts counts;
    for (const auto& item : items) {
        const std::string wanted = baseName(item.path);
        // Must come before the name search: an item already on the desktop would find its own name
        // taken and be put there a second time under another one.
        if (sameFolderPath(joinPath(desktop, wanted), item.path)) {
            ++counts.skipped;
            continue;
        }
        // Searched per item, after the earlier ones have landed, so two items called a.txt from
        // different folders do not end up with one name.
        auto name = uniqueNameInDir(desktop, wanted);
        const std::string target = joinPath(desktop, name ? *name : wanted);
        Status st = name ? putOnDesktop(item, move, desktop, *name) : Status(fail(name.error()));
        if (!st) {
            cmdDiag(fmt::format("[takeover] 搬运失败 {} → {}: {}", item.path, target, st.error().message()));
            ++counts.failed;
            continue;
        }
        announceCreated(target);
        ++counts.done;
    }
    cmdDiag(fmt::format("[takeover] 接管完成 成功={} 跳过={} 失败={} 目标={} 模式={}", counts.done, counts.skipped,
                        counts.failed, desktop, move ? "移动" : "复制"));
    return counts;
}

TakeoverCounts applyTakeoverCopy(const std::vector<DragItem>& items, bool move) {
    auto desktop = desktopDirPath();
    if (!desktop) {
        cmdDiag("[takeover] 取桌面目录失败: " + desktop.error().message());
        TakeoverCounts counts;
        // Every item counts as failed, so done, skipped and failed still add up to the number of
        // items.
        counts.failed = static_cast<int>(items.size());
        return counts;
    }
    return takeoverInto(items, move, *desktop);
}

}  // namespace tarvok
