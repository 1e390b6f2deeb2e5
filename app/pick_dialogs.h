// The pick dialogs: a folder, one file, several files or a file name to save to, chosen in the
// platform's own file dialogs owned by the main window. The dialog itself sits behind a seam
// (`PickDialog`) so the request the methods build and what they make of the answer can be
// checked without a person at the screen.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

enum class PickKind { Folder, File, Files, Save };

struct FileFilter {
    std::string name;     // "字体文件 (*.ttf;*.otf)"
    std::string pattern;  // "*.ttf;*.otf"
    bool operator==(const FileFilter&) const = default;
};

struct PickRequest {
    PickKind kind = PickKind::File;
    std::string title;                // the dialog's title (the folder dialog's description)
    std::vector<FileFilter> filters;  // empty for the folder dialog
    std::string fileName;             // the save dialog's suggested name (no default)
    uintptr_t owner = 0;              // the dialog's owner window, 0 for none (the program: its main window)
};

// Shows one dialog and answers the chosen paths (none when the user cancelled) or the reason
// the dialog could not be shown.
using PickDialog = std::function<Result<std::vector<std::string>>(const PickRequest&)>;


// "desc|pattern|desc|pattern" into pairs; a blank text gives "所有文件 (*.*)|*.*"; a description
// without its pattern at the end is dropped.
std::vector<FileFilter> parseFileFilter(std::string_view text);

// The page methods' work: blank titles, descriptions and filters take their defaults; a
// cancelled dialog gives an empty path (an empty list); a dialog that can't be shown fails with
// "目录选择对话框不可用: …", "文件选择对话框不可用: …" or "保存对话框不可用: …".
// Each asks through `dialog` (the platform's below, or a test's).
Result<std::string> pickFolder(const PickDialog& dialog, std::string_view description);
Result<std::string> pickFile(const PickDialog& dialog, std::string_view title, std::string_view filter);
Result<std::vector<std::string>> pickFiles(const PickDialog& dialog, std::string_view title, std::string_view filter);
Result<std::string> pickSaveFile(const PickDialog& dialog, std::string_view title, std::string_view filter,
                                 std::string_view name);

// The platform's dialogs (IFileOpenDialog / IFileSaveDialog), shown on a thread of their own.
Result<std::vector<std::string>> showPlatformPickDialog(const PickRequest& request);

}  // namespace tarvok
