// The elevated start of the plug-in apply child: the program's own executable through the shell's
// execute call with "runas"; the call returns once the prompt was answered and doesn't wait.
#include <winsock2.h>
#include <windows.h>

#include "base/paths.h"
#include "plugins/pluginmarket.h"
#include "shell/openpath_windows.h"

namespace tarvok {

Status pluginApplyElevated(const std::string& package, const std::string& folder, const std::string& parameters,
                           const std::function<void(const std::string&)>& log) {
    const std::string exe = exePath();
    if (exe.empty()) {
        const Error e("无法取得程序路径");
        return fail(Error::wrap("定位自身程序失败：" + e.message(), e));
    }
    if (log) log("发起插件更新（提权）zip=" + package + " dir=" + folder);
    auto started = shellExecuteMaskEx("runas", cleanPath(exe), parameters, parentDir(exe), kMaskFlagNoUi);
    if (!started) return fail(started.error());
    return {};
}

}  // namespace tarvok
