/*
 * Reduces menu labels to a form in which differently decorated versions compare equal, and builds
 * on it the merging of item lists and the test for the file browser's own entries. Callers of that
 * test must normalise the label first, since it looks up exactly the text it is given.
 */
#include "menus/menu_labels.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace tarvok {

// "R&&D &Tools" becomes "R&D Tools"; a lone mark at the very end is dropped too.
std::string stripMenuAccel(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

std::string normalizeMenuLabel(std::string_view text) {
    // Works on wide characters so that full-width parentheses and typographic quotes are single
    // units to compare.
    const std::wstring in = toWide(text);
    std::wstring out;
    out.reserve(in.size());
    // Counts open parentheses, so nested parts vanish whole: "A(b(c)d)E" gives "ae". A stray
    // closing one is dropped without taking the count below zero, while an unclosed one swallows
    // the rest.
    int depth = 0;
    for (wchar_t c : in) {
        if (c == L'&') continue;
        if (c == L'(' || c == L'\xFF08') {
            ++depth;
            continue;
        }
        if (c == L')' || c == L'\xFF09') {
            if (depth > 0) --depth;
            continue;
        }
        if (depth > 0) continue;
        switch (c) {
            case L'\'': case L'"': case L'\x201B': case L'\x201C': case L'\x201D': case L'\x00AB':
            case L'\x00BB': case L'\x201E': case L' ': case L'\t': case L'\x3000':
                continue;
            default:
                out += c;
        }
    }
    if (!out.empty()) CharLowerBuffW(out.data(), DWORD(out.size()));
    return toUtf8(out);
}

bool SysItemDeduper::accept(const SysMenuItem& item) {
    if (item.label.empty()) return false;
    std::string key = normalizeMenuLabel(item.label);
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return false;
    // A label made only of removed characters, such as "(&O)", has an empty key and is accepted
    // once.
    seen_.push_back(std::move(key));
    return true;
}

std::vector<SysMenuItem> mergeSysItems(const std::vector<SysMenuItem>& registryItems,
                                       const std::vector<SysMenuItem>& extensionItems) {
    std::vector<SysMenuItem> out;
    out.reserve(registryItems.size() + extensionItems.size());
    SysItemDeduper dedupe;
    // Registry items go first, so they win over extension items with the same label.
    for (const auto* list : {&registryItems, &extensionItems})
        for (const auto& item : *list)
            if (dedupe.accept(item)) out.push_back(item);
    return out;
}

// Entries have to be in the comparison form, lower-case and without blanks, or they never match.
const std::vector<std::string>& explorerOwnItemLabels() {
    static const std::vector<std::string> labels = {
        "打开", "open", "打开方式", "openwith", "固定到快速访问", "pintoquickaccess", "固定到开始",
        "pintostartscreen", "固定到开始屏幕", "从快速访问取消固定", "unpinfromquickaccess", "包含到库中",
        "includetolibrary", "剪切", "cut", "复制", "copy", "粘贴", "paste", "创建快捷方式", "createshortcut",
        "删除", "delete", "重命名", "rename", "属性", "properties", "还原以前的版本", "restorepreviousversions",
        "授予访问权限", "giveaccessto", "以前的版本", "previousversions", "发送到", "sendto", "打开文件夹位置",
        "openfilelocation", "管理", "manage", "共享", "share", "复制文件地址", "copyaspath", "添加到收藏夹",
        "addtofavorites", "全部解压缩", "extractall",
    };
    return labels;
}

bool isExplorerOwnItemLabel(std::string_view normalizedLabel) {
    // The views point into the function-local static list, which is never changed, so they stay
    // valid.
    static const std::unordered_set<std::string_view> set(explorerOwnItemLabels().begin(), explorerOwnItemLabels().end());
    return set.contains(normalizedLabel);
}

}  // namespace tarvok
