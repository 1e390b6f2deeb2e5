#include "base/user_security_windows.h"

#include "base/handles.h"

namespace tarvok {

Result<std::vector<BYTE>> tokenUserOf(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return fail(lastError("OpenProcessToken"));
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return fail(lastError("GetTokenInformation"));
    std::vector<BYTE> buf(size);
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return fail(lastError("GetTokenInformation"));
    return buf;
}

Status UserOnlySecurity::init() {
    auto user = tokenUserOf(GetCurrentProcess());
    if (!user) return std::unexpected(user.error());
    user_ = std::move(*user);
    PSID sid = sidOf(user_);
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION)) return fail(lastError("InitializeAcl"));
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid))
        return fail(lastError("AddAccessAllowedAceEx"));
    if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION))
        return fail(lastError("InitializeSecurityDescriptor"));
    if (!SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE)) return fail(lastError("SetSecurityDescriptorDacl"));
    if (!SetSecurityDescriptorOwner(&sd_, sid, FALSE)) return fail(lastError("SetSecurityDescriptorOwner"));
    // Nothing is inherited from the folder above (the temporary folder may grant others access).
    SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
    return {};
}

}  // namespace tarvok
