// System errors of file calls, kept recognisable: the message is the system's
// text after what was being done, and the kinds the operations act on
// (permission, from fs/fs_error, in use, another volume) carry a tag that survives wrapping.
#pragma once
#include <string_view>

#include "base/error.h"
#include "fs/fs_error.h"

namespace tarvok {

extern const ErrorTag errSharingTag;        // sharing or lock violation (system errors 32 and 33)
extern const ErrorTag errNotSameDeviceTag;  // a rename across volumes (system error 17)

// The text of `code` after `what`, tagged by kind.
Error fileError(std::string_view what, unsigned long code);
// The same for GetLastError().
Error lastFileError(std::string_view what);

inline bool isPermissionErr(const Error& e) { return e.is(errPermissionTag); }

}  // namespace tarvok
