/*
 * Turns the page's texts into a PickRequest, passes it to the given dialog function and reduces
 * the answer to one path or a list. Calls that want a single path share pickOne; pickFiles repeats
 * its steps because it keeps the whole list. An empty result means no path was chosen, an error
 * that the dialog function failed. Nothing is kept between calls.
 */
#include "app/pick_dialogs.h"

#include "base/text.h"
#include "webshell/window.h"

namespace tarvok {

namespace {

// Only the blank test uses the trimmed text: "  Fonts " comes back with its spaces, while "   "
// gives the fallback.
std::string orDefault(std::string_view text, const char* fallback) {
    std::string t = trim(text);
    return t.empty() ? std::string(fallback) : std::string(text);
}

// Takes the first path that is not empty and ignores the rest. On failure the message gets the
// caller's prefix, and the original error stays wrapped inside.
Result<std::string> pickOne(const PickDialog& show, PickRequest request, const char* unavailable) {
    auto paths = show(request);
    if (!paths) return fail(Error::wrap(unavailable + paths.error().message(), paths.error()));
    for (auto& p : *paths)
        if (!p.empty()) return std::move(p);
    return std::string();
}

}  // namespace

std::vector<FileFilter> parseFileFilter(std::string_view text) {
    if (trimView(text).empty()) text = "所有文件 (*.*)|*.*";
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty pieces are kept, so descriptions stay at even and patterns at odd positions:
    // "A||B|*.b" splits into "A", "", "B", "*.b".
    for (;;) {
        size_t bar = text.find('|', start);
        parts.emplace_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    std::vector<FileFilter> out;
    // For "A|*.a|B" there are three parts: i=0 gives the pair A and *.a, then i=2 fails 3 < 3 and
    // B is dropped. A text without any bar gives an empty list.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back({parts[i], parts[i + 1]});
    return out;
}

Result<std::string> pickFolder(const PickDialog& dialog, std::string_view description) {
    return pickOne(dialog, {PickKind::Folder, orDefault(description, "选择目录"), {}, {}, 0}, "目录选择对话框不可用: ");
}

Result<std::string> pickFile(const PickDialog& dialog, std::string_view title, std::string_view filter) {
    return pickOne(dialog, {PickKind::File, orDefault(title, "选择文件"), parseFileFilter(filter), {}, 0},
                   "文件选择对话框不可用: ");
}

Result<std::vector<std::string>> pickFiles(const PickDialog& dialog, std::string_view title,
                                           std::string_view filter) {
    PickRequest request{PickKind::Files, orDefault(title, "选择文件"), parseFileFilter(filter), {}, 0};
    auto paths = dialog(request);
    if (!paths) return fail(Error::wrap("文件选择对话框不可用: " + paths.error().message(), paths.error()));
    std::vector<std::string> out;
    for (auto& p : *paths)
        if (!p.empty()) out.push_back(std::move(p));
    return out;
}

Result<std::string> pickSaveFile(const PickDialog& dialog, std::string_view title, std::string_view filter,
                                 std::string_view name) {
    return pickOne(dialog, {PickKind::Save, orDefault(title, "保存文件"), parseFileFilter(filter), std::string(name), 0},
                   "保存对话框不可用: ");
}

}  // namespace tarvok
