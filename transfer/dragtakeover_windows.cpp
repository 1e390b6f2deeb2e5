#include "transfer/dragtakeover_windows.h"

#include <shlobj.h>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/copymove_jobs.h"
#include "fs/fileop_state.h"
#include "fs/paths.h"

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

std::string lastElement(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool sameFolderPath(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(toWide(cleanPath(a)).c_str(), -1, toWide(cleanPath(b)).c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

void announceCreated(const std::string& path) {
    const std::wstring wide = toWide(path);
    if (!wide.empty()) SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, wide.c_str(), nullptr);
}

void addOutcome(TakeoverCounts& c, const LocalJobResult& r) {
    c.done += static_cast<int>(r.outcome.done);
    c.failed += static_cast<int>(r.outcome.total - r.outcome.done - r.outcome.skipped);
    for (const auto& p : r.created) announceCreated(p);
    for (const auto& m : r.moved) announceCreated(m.movedTo);
}

}  // namespace

DesktopHit marbletonDesktopAt(int x, int y) {
    DesktopHit out;
    out.window = WindowFromPoint(POINT{x, y});
    if (!out.window) return out;
    HWND w = out.window;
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
    if (raw) CoTaskMemFree(raw);
    auto home = homeFolder();
    if (!home) return std::unexpected(home.error());
    return *home + "\\Desktop";
}

// Files and folders go through the copy and move jobs: they ask before replacing anything on
// the desktop, report progress and end with the operation's own report, and a move to another
// volume moves. A folder is copied even when the effect was a move (its source stays).
TakeoverCounts takeoverInto(const std::vector<DragItem>& items, bool move, const std::string& desktop) {
    TakeoverCounts counts;
    std::vector<std::string> copies, moves;
    for (const auto& item : items) {
        if (sameFolderPath(desktop + "\\" + lastElement(item.path), item.path)) {
            ++counts.skipped;
            continue;
        }
        (move && !item.isDir ? moves : copies).push_back(item.path);
    }
    if (!copies.empty()) addOutcome(counts, runLocalCopyJob(copies, desktop));
    if (!moves.empty()) addOutcome(counts, runLocalMoveJob(moves, desktop));
    cmdDiag(fmt::format("[takeover] 接管完成 成功={} 跳过={} 失败={} 目标={} 模式={}", counts.done, counts.skipped,
                        counts.failed, desktop, move ? "移动" : "复制"));
    return counts;
}

TakeoverCounts applyTakeoverCopy(const std::vector<DragItem>& items, bool move) {
    auto desktop = desktopDirPath();
    if (!desktop) {
        cmdDiag("[takeover] 取桌面目录失败: " + desktop.error().message());
        // The user sees the failure as a failed operation, not only in the log.
        runFailedFileOp(move ? "move" : "copy", static_cast<int64_t>(items.size()),
                        "取桌面目录失败: " + desktop.error().message());
        TakeoverCounts counts;
        counts.failed = static_cast<int>(items.size());
        return counts;
    }
    return takeoverInto(items, move, *desktop);
}

}  // namespace tarvok
