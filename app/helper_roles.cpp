// The helper roles this build carries, installed into the role table before the
// first argument is looked at. Each owner module provides its role's runner.
#include "app/menu_seh_windows.h"
#include "app/process_roles.h"
#include "app/update_helper.h"
#include "fs/fileop_elevated_windows.h"
#include "menus/propsmulti_windows.h"
#include "base/guarded_call.h"
#include "base/guarded_dialog_call.h"
#include "menus/comprobe_isolated_windows.h"
#include "pluginhost/companion_child_windows.h"
#include "remote/netdrives_windows.h"
#include "remote/networkplaces_windows.h"
#include "remote/vollabel_windows.h"

namespace tarvok {

void provideBuiltHelperRoles() {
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
    provideHelperRole("--companion", [](const std::vector<std::string>& args) { return runCompanionChild(args[2]); });
}

}  // namespace tarvok
