// The current user's identity and security descriptors that grant only that
// user access: for the single-instance channel and for folders handed to a
// child process, which no other account may read or change.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "base/error.h"

namespace tarvok {

// The TOKEN_USER record of a process's token.
Result<std::vector<BYTE>> tokenUserOf(HANDLE process);
// The SID inside a TOKEN_USER record.
inline PSID sidOf(std::vector<BYTE>& tokenUser) { return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid; }

// A security descriptor whose DACL grants the current user, and nobody else, full access (inherited
// by what is created inside a folder made with it). Lives as long as the attributes are used.
class UserOnlySecurity {
public:
    Status init();
    SECURITY_ATTRIBUTES* attributes() { return &sa_; }

private:
    std::vector<BYTE> user_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};

}  // namespace tarvok
