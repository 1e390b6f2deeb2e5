/*
 * Builds the Error for a system error code: the message comes from win32Error, and codes outside
 * the switch return untagged.
 */
#include "fs/oserror_windows.h"

#include <winsock2.h>
#include <windows.h>

namespace tarvok {

const ErrorTag errSharingTag{"sharing violation"};
const ErrorTag errNotSameDeviceTag{"not same device"};

Error fileError(std::string_view what, unsigned long code) {
    Error plain = win32Error(what, code);
    const ErrorTag* tag = nullptr;
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: tag = &errSharingTag; break;
        case ERROR_NOT_SAME_DEVICE: tag = &errNotSameDeviceTag; break;
        default: return plain;
    }
    return Error(plain.message(), tag);
}

// Call right after the failing call; another system call in between can overwrite the thread's
// last error.
Error lastFileError(std::string_view what) { return fileError(what, GetLastError()); }

}  // namespace tarvok
