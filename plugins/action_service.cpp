/*
 * Runs plug-in actions and puts the plug-in calls into the page's method table. A run finds the
 * manifest by id, applies the chosen menu entry, parses the file list, settles the working folder
 * and hands everything to the process runner; the first step that fails ends the run with its
 * error. The list calls go to the shared folders object and the editing calls to the authoring
 * object.
 */
#include "plugins/action_service.h"

#include <nlohmann/json.hpp>

#include "plugins/action_run.h"
#include "plugins/plugin_lists.h"
#include "webshell/method_table.h"

namespace tarvok {

namespace {

// Keeps "no list" apart from "empty list": empty text or JSON null gives no list, while "[]" gives
// a list with nothing in it. The parser runs with exceptions off, so malformed text comes back as
// a discarded value and becomes an error here.
Result<std::optional<std::vector<std::string>>> parseFileList(const std::string& text) {
    if (text.empty()) return std::optional<std::vector<std::string>>();
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return fail("文件列表解析失败：不是有效的 JSON");
    if (j.is_null()) return std::optional<std::vector<std::string>>();
    if (!j.is_array()) return fail("文件列表解析失败：不是文本列表");
    std::vector<std::string> files;
    for (const auto& e : j) {
        // A null element becomes an empty text instead of failing, so the later entries keep their
        // positions.
        if (e.is_null()) {
            files.emplace_back();
            continue;
        }
        if (!e.is_string()) return fail("文件列表解析失败：不是文本列表");
        files.push_back(e.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(files));
}

}  // namespace

Result<std::string> actionRun(const PluginFolders& folders, const std::string& root, const std::string& id,
                              const std::string& cwd, const std::string& cwd2, const std::string& filesJson,
                              const std::string& text, const std::string& menuKey) {
    auto found = folders.findAction(id, root);
    if (!found) return std::unexpected(found.error());
    // From here on only the merged copy is used, so the command and the time limit both see what
    // the menu entry changed.
    const ActionManifest m = applyActionMenu(menuKey, *found);
    // Has to come before the working folder is settled, because a blank `cwd` falls back to the
    // folder of the first file.
    auto files = parseFileList(filesJson);
    if (!files) return std::unexpected(files.error());
    ActionRunInput in;
    in.files = std::move(*files);
    in.cwd = normalizeActionCwd(cwd, in.files.value_or(std::vector<std::string>{}));
    in.cwd2 = cwd2;
    in.text = text;
    return runActionProcess(in, m, folders.builtinRoot(), actionTimeLimit(m));
}

void bindPluginMethods(webshell::MethodTable& table, std::shared_ptr<const PluginFolders> folders,
                       std::shared_ptr<const PluginAuthoring> authoring) {
    // Each lambda holds its own shared pointer, so the folders and authoring objects live at least
    // as long as the methods bound to them.
    webshell::bindMethod(table, "ActionRun",
                         [folders](std::string root, std::string id, std::string cwd, std::string cwd2,
                                   std::string files, std::string text, std::string menu) {
                             return actionRun(*folders, root, id, cwd, cwd2, files, text, menu);
                         });
    webshell::bindMethod(table, "ActionList", [folders](std::string root) { return actionListJson(*folders, root); });
    webshell::bindMethod(table, "ThemeList", [folders](std::string root) { return themeListJson(*folders, root); });
    webshell::bindMethod(table, "ActionCreate", [authoring](std::string root, std::string name, std::string spec, std::string exe) {
        return authoring->create(root, name, spec, exe);
    });
    webshell::bindMethod(table, "ActionUpdate", [authoring](std::string root, std::string id, std::string spec, std::string exe) {
        return authoring->update(root, id, spec, exe);
    });
    webshell::bindMethod(table, "ActionDelete", [authoring](std::string root, std::string dirName) { return authoring->remove(root, dirName); });
}

}  // namespace tarvok
