// Errors of file-system calls as values: the system's own text, tagged by the
// kind the operations act on, so that callers can tell a permission error
// (which a job may hand to an elevated run), an item in use (worth trying
// again) and a rename across volumes from every other failure without parsing
// the text. This is the one mapping from system error codes to those kinds.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

extern const ErrorTag errPermissionTag;     // access denied, write protection, missing privilege
extern const ErrorTag errSharingTag;        // sharing or lock violation: the item is in use
extern const ErrorTag errNotSameDeviceTag;  // a rename across volumes
extern const ErrorTag errSameFileTag;
extern const ErrorTag errIntoItselfTag;
extern const ErrorTag errTargetExistsTag;

// The kind tag of a system error code; null for codes of no particular kind.
const ErrorTag* fsErrorTag(unsigned long code);

// The system's text for `code`, tagged by kind.
Error fsError(unsigned long code);
Error fsLastError();
// The same with what was being done in front: "<what>: <system text>".
Error fileError(std::string_view what, unsigned long code);
Error lastFileError(std::string_view what);

// Access denied, or an error that counts as one (a folder copy whose failures include one).
bool isPermissionError(const Error& e);

// "已存在同名项目": a rename, move or copy found something of the target name and had no
// permission to replace it.
Error targetExistsError();

}  // namespace tarvok
