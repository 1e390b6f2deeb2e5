// The helper roles this build carries, installed into the role table before the
// first argument is looked at. Each owner module provides its role's runner.
#include "app/process_roles.h"
#include "fs/fileop_elevated_windows.h"
#include "menus/propsmulti_windows.h"
#include "remote/vollabel_windows.h"

namespace tarvok {

void provideBuiltHelperRoles() {
    provideHelperRole("--set-vol-label", setVolumeLabelRole);
    provideHelperRole("--fileop-elevated", fileOpElevatedRole);
    provideHelperRole("--props-probe", propsProbeRole);
}

}  // namespace tarvok
