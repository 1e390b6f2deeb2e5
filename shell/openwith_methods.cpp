/*
 * Connects the page's open-with, send-to, new-item and shortcut calls to the functions that do the
 * work, in three groups that each fill the table they are given. Shared lists and caches arrive as
 * shared pointers and are captured by value, so a handler keeps what it uses alive. The handlers
 * add no checks of their own: what the page sends reaches the called functions as it came.
 */
#include "shell/shell_methods.h"

#include "fs/file_jobs.h"
#include "shell/icon_front.h"
#include "shell/newitems_windows.h"
#include "shell/openwith_windows.h"
#include "shell/sendto_custom.h"
#include "shell/sendto_windows.h"
#include "shell/shortcut_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindOpenWithMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons,
                         std::shared_ptr<CustomOpenWithList> custom) {
    webshell::bindMethod(table, "GetOpenWithApps", [icons] { return getOpenWithApps(*icons); });
    webshell::bindMethod(table, "LaunchOpenWith",
                         [](std::string program, std::string args, std::vector<std::string> paths) {
                             return launchOpenWith(program, args, paths);
                         });
    webshell::bindMethod(table, "SetOpenWithHidden",
                         [](std::string program, bool hide) { return setOpenWithHidden(program, hide); });
    // An unreadable file or unknown folder gives an empty list here, not an error.
    webshell::bindMethod(table, "GetCustomOpenWith", [custom] { return custom->load(); });
    // The list is normalised before it is written, so a later load can differ from what the page
    // sent, for example by lacking entries without a program.
    webshell::bindMethod(table, "SaveCustomOpenWith",
                         [custom](std::vector<CustomOpenWith> list) { return custom->save(list); });
}

void bindSendToMethods(webshell::MethodTable& table, std::shared_ptr<SendToMenu> menu,
                       std::shared_ptr<CustomSendToList> custom, std::shared_ptr<FileJobs> jobs) {
    webshell::bindMethod(table, "GetSendToItems", [] {
        auto list = getSendToItems();
        // Null instead of an array tells the page that there is no list, which an empty array
        // would not.
        return list ? webshell::Json(*list) : webshell::Json(nullptr);
    });
    webshell::bindMethod(table, "GetSendToItemsWithIcons", [menu] {
        auto list = menu->itemsWithIcons();
        return list ? webshell::Json(*list) : webshell::Json(nullptr);
    });
    webshell::bindMethod(table, "SendToFile",
                         [jobs](std::string label, std::string path) { return sendToFile(*jobs, label, path); });
    webshell::bindMethod(table, "GetCustomSendToDirs", [custom] { return custom->load(); });
    webshell::bindMethod(table, "SaveCustomSendToDirs",
                         [custom](std::vector<CustomSendTo> list) { return custom->save(list); });
    webshell::bindMethod(table, "SendToCustomDir",
                         [jobs](std::string dir, std::string path) { return sendToCustomDir(*jobs, dir, path); });
}

void bindNewItemMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons,
                        std::shared_ptr<FileTypeIcons> types) {
    webshell::bindMethod(table, "GetNewItems", [icons, types] { return getNewItems(*icons, *types); });
    webshell::bindMethod(table, "CreateShortcut", [](std::string path) -> Status {
        auto made = createShortcutBeside(path);
        // The value of a successful result is dropped; the page learns only success or the error.
        if (!made) return std::unexpected(made.error());
        return {};
    });
    webshell::bindMethod(table, "ResolveShortcutTarget", [](std::string path) { return resolveShortcutTarget(path); });
}

}  // namespace tarvok
