#include "fs/write_all_windows.h"

#include <algorithm>

#include "fs/fs_error.h"

namespace tarvok {

Status writeAllBytes(HANDLE h, std::string_view bytes) {
    constexpr size_t kPiece = size_t(1) << 22;  // what one call is asked to take at most
    while (!bytes.empty()) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kPiece));
        // A short write is no failure yet: the next one tells why.
        if (!WriteFile(h, bytes.data(), want, &put, nullptr)) return fail(fsLastError());
        if (put == 0) return fail(fsError(ERROR_DISK_FULL));
        bytes.remove_prefix(put);
    }
    return {};
}

}  // namespace tarvok
