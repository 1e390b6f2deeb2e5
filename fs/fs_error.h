// Errors of file-system calls as values: the system's own text, tagged so that
// callers can tell a permission error (which a job may hand to an elevated run)
// from every other failure without parsing the text.
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

extern const ErrorTag errPermissionTag;
extern const ErrorTag errSameFileTag;
extern const ErrorTag errIntoItselfTag;
extern const ErrorTag errTargetExistsTag;

// The system's text for `code`; access denied, write protection and missing privilege carry the
// permission tag.
Error fsError(unsigned long code);
Error fsLastError();

// Access denied, or an error that counts as one (a folder copy whose failures include one).
bool isPermissionError(const Error& e);

// "已存在同名项目": a rename, move or copy found something of the target name and had no
// permission to replace it.
Error targetExistsError();

}  // namespace tarvok
