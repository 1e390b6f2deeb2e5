/*
 * Turns Windows error codes into Error values carrying a tag, so callers can tell kinds of failure
 * apart by tag instead of by message text. fsErrorTag makes the choice, and the builders below it
 * share that.
 */
#include "fs/fs_error.h"

#include <winsock2.h>
#include <windows.h>

namespace tarvok {

const ErrorTag errPermissionTag{"permission"};
const ErrorTag errSharingTag{"sharing violation"};
const ErrorTag errNotSameDeviceTag{"not same device"};
const ErrorTag errSameFileTag{"sameFile"};
const ErrorTag errIntoItselfTag{"intoItself"};
const ErrorTag errTargetExistsTag{"targetExists"};

const ErrorTag* fsErrorTag(unsigned long code) {
    switch (code) {
        // Access denied is never "in use": retrying cannot help, and only a permission error can be
        // handed to an elevated run.
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_NETWORK_ACCESS_DENIED: return &errPermissionTag;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return &errSharingTag;
        case ERROR_NOT_SAME_DEVICE: return &errNotSameDeviceTag;
        // Other codes get no tag; their errors carry only the text.
        default: return nullptr;
    }
}

Error fsError(unsigned long code) { return Error(win32Message(code), fsErrorTag(code)); }

// Call this directly after the failed call, since another Windows call may overwrite the code.
Error fsLastError() { return fsError(GetLastError()); }

Error fileError(std::string_view what, unsigned long code) {
    // Only the text is taken from win32Error; the tag is attached here, so isPermissionError also
    // recognises errors that name a file.
    return Error(win32Error(what, code).message(), fsErrorTag(code));
}

Error lastFileError(std::string_view what) { return fileError(what, GetLastError()); }

bool isPermissionError(const Error& e) { return e.is(errPermissionTag); }

Error targetExistsError() { return Error("已存在同名项目", &errTargetExistsTag); }

}  // namespace tarvok
