/*
 * Answers whether the current user could add a file to a folder by opening the folder and asking,
 * never by creating anything. A network path is decided by the open itself. A local one is opened
 * for reading its security, then tested for a read-only volume and last by an access check against
 * the user's token.
 */
#include "fs/folder_access_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>

#include <memory>

#include "base/handles.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetSecurityInfo allocates the descriptor with LocalAlloc, so it must be released with LocalFree.
struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};

// The access check of the folder's own security for the calling thread's user (its impersonation
// token when it has one).
Status securityAllowsAdding(HANDLE dir, const std::string& folder) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    // Owner and group are requested besides the DACL because AccessCheck rejects a descriptor that
    // lacks them.
    const DWORD got = GetSecurityInfo(dir, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &raw);
    if (got != ERROR_SUCCESS) return fail(win32Error("读取 " + folder + " 的权限", got));
    std::unique_ptr<void, LocalFreeDeleter> sd(raw);
    UniqueHandle token;
    // The thread has a token only while impersonating; otherwise the process token is used. TRUE
    // opens the thread's token with the process's own rights, which works even if the impersonated
    // user may not open it.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, token.put()) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put()))
        return fail(lastError("读取当前用户的令牌"));
    UniqueHandle impersonation;
    // AccessCheck accepts only an impersonation token, and the process token is a primary one.
    if (!DuplicateToken(token.get(), SecurityImpersonation, impersonation.put())) return fail(lastError("复制当前用户的令牌"));
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD wanted = FILE_ADD_FILE;
    MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (!AccessCheck(sd.get(), impersonation.get(), wanted, &mapping, &privileges, &privilegesSize, &granted, &allowed))
        return fail(lastError("检查 " + folder + " 的权限"));
    // AccessCheck succeeding means only that the check ran; the verdict is in allowed.
    if (!allowed) return fail(win32Error(folder, ERROR_ACCESS_DENIED));
    return {};
}

}  // namespace

Status folderAcceptsNewFiles(const std::string& folder) {
    const std::wstring w = longPathW(folder);
    if (isNetworkPath(folder)) {
        // The server checks the open against the share's and the folder's rights; nothing is written.
        UniqueFile dir(CreateFileW(w.c_str(), FILE_ADD_FILE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!dir) return fail(lastError(folder));
        return {};
    }
    // READ_CONTROL is needed to read the security descriptor, and CreateFileW opens a folder only
    // with FILE_FLAG_BACKUP_SEMANTICS.
    UniqueFile dir(CreateFileW(w.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return fail(lastError(folder));
    // Only the volume's flags are asked: its label and serial need more than this handle gives.
    DWORD flags = 0;
    // If the flags cannot be read, the access check alone decides.
    if (GetVolumeInformationByHandleW(dir.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME))
        return fail(win32Error(folder, ERROR_WRITE_PROTECT));
    return securityAllowsAdding(dir.get(), folder);
}

}  // namespace tarvok
