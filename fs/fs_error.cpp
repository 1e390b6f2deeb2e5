#include "fs/fs_error.h"

#include <winsock2.h>
#include <windows.h>

namespace tarvok {

const ErrorTag errPermissionTag{"permission"};
const ErrorTag errSameFileTag{"sameFile"};
const ErrorTag errIntoItselfTag{"intoItself"};
const ErrorTag errTargetExistsTag{"targetExists"};

Error fsError(unsigned long code) {
    const bool permission = code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ||
                            code == ERROR_PRIVILEGE_NOT_HELD || code == ERROR_NETWORK_ACCESS_DENIED;
    return Error(win32Message(code), permission ? &errPermissionTag : nullptr);
}

Error fsLastError() { return fsError(GetLastError()); }

bool isPermissionError(const Error& e) { return e.is(errPermissionTag); }

Error targetExistsError() { return Error("已存在同名项目", &errTargetExistsTag); }

}  // namespace tarvok
