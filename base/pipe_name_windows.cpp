/*
 * Joins the kind, the process id and 8 random bytes in hexadecimal; when no random bytes come, the
 * caller gets that error.
 */
#include "base/pipe_name_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/digest_windows.h"
#include "base/text.h"

namespace tarvok {

Result<std::wstring> freshPipeName(std::string_view kind) {
    auto random = randomBytes(8);
    if (!random) return fail(random.error());
    return toWide("\\\\.\\pipe\\tarvok-" + std::string(kind) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                  toHex(*random));
}

}  // namespace tarvok
