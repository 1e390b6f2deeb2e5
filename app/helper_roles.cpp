// The helper roles this build carries, installed into the role table before the
// first argument is looked at. Each owner module provides its role's runner.
#include "app/menu_seh_windows.h"
#include "app/process_roles.h"
#include "app/update_helper.h"
#include "app/wiring.h"
#include "base/console.h"
#include "fs/fileop_elevated_windows.h"
#include "menus/propsmulti_windows.h"
#include "base/guarded_call.h"
#include "base/guarded_dialog_call.h"
#include "menus/comprobe_isolated_windows.h"
#include "plugins/action_service.h"
#include "plugins/plugin_authoring.h"
#include "plugins/plugin_lists.h"
#include "remote/netdrives_windows.h"
#include "remote/networkplaces_windows.h"
#include "remote/vollabel_windows.h"

namespace tarvok {

namespace {

// The "--action-probe" subcommands: the plug-in service methods run from the command line, their
// positional arguments after the subcommand (a missing optional one counts as empty).
std::string probeArg(const std::vector<std::string>& args, size_t i) { return i < args.size() ? args[i] : std::string(); }

int probeReply(const Result<std::string>& r, const char* lineEnd) {
    if (!r) {
        writeStderr("ERR: " + r.error().message() + "\n");
        return 1;
    }
    writeStdout(*r + lineEnd);
    return 0;
}

void provideActionProbes() {
    provideActionProbe("run", [](const std::vector<std::string>& a) {
        std::string files = probeArg(a, 6);
        if (a.size() <= 6) files = "[]";
        return probeReply(actionRun(*programOwners().plugins, a[3], a[4], probeArg(a, 5), probeArg(a, 8), files,
                                    probeArg(a, 7), probeArg(a, 9)),
                          "");
    });
    provideActionProbe("list", [](const std::vector<std::string>& a) {
        return probeReply(actionListJson(*programOwners().plugins, probeArg(a, 3)), "\n");
    });
    provideActionProbe("create", [](const std::vector<std::string>& a) {
        return probeReply(programOwners().pluginAuthoring->create(a[3], a[4], a[6], a[5]), "\n");
    });
    provideActionProbe("update", [](const std::vector<std::string>& a) {
        return probeReply(programOwners().pluginAuthoring->update(a[3], a[4], a[6], a[5] == "-" ? std::string() : a[5]), "\n");
    });
    provideActionProbe("delete", [](const std::vector<std::string>& a) {
        auto st = programOwners().pluginAuthoring->remove(a[3], a[4]);
        return probeReply(st ? Result<std::string>("deleted") : Result<std::string>(std::unexpected(st.error())), "");
    });
}

}  // namespace

void provideBuiltHelperRoles() {
    provideActionProbes();
    provideHelperRole("--set-vol-label", setVolumeLabelRole);
    provideHelperRole("--map-drive", mapDriveRole);
    provideHelperRole("--disconnect-drive", disconnectDriveRole);
    // The network enumeration lists the shell's Network folder through the guarded call.
    provideHelperRole("--netenum-child", [](const std::vector<std::string>& args) {
        installGuardedInvoker(&sehCallCOM);
        return netEnumChildRole(args);
    });
    provideHelperRole("--fileop-elevated", fileOpElevatedRole);
    provideHelperRole("--props-probe", propsProbeRole);
    provideHelperRole("--apply-update", [](const std::vector<std::string>& args) {
        return runApplyUpdateChild(std::vector<std::string>(args.begin() + 2, args.end()));
    });
    // The shell-extension probe: its calls into handlers go through the guarded call.
    provideHelperRole("--comprobe", [](const std::vector<std::string>& args) {
        installGuardedInvoker(&sehCallCOM);
        installGuardedDialogInvoker(&sehCallCOMDialog);
        return runComProbeChild(args[2]);
    });
}

}  // namespace tarvok
