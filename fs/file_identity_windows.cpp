#include "fs/file_identity_windows.h"

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/fs_error.h"
#include "fs/paths.h"

namespace tarvok {

std::optional<FileIdentity> identityOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    FileIdentity id{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // A file system that numbers no files (index 0) tells nothing about identity.
    if (id.fileIndex == 0) return std::nullopt;
    return id;
}

std::optional<FileIdentity> identityOfPath(const std::string& path) {
    // No access rights are needed to read the identity; folders need the backup flag to be opened.
    UniqueFile h(CreateFileW(longPathW(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    return identityOf(h.get());
}

bool sameItem(const std::string& a, const std::string& b) {
    auto ia = identityOfPath(a);
    if (!ia) return false;
    auto ib = identityOfPath(b);
    return ib && *ia == *ib;
}

bool textEqualsLoose(std::string_view a, std::string_view b) {
    std::wstring wa = toWide(a), wb = toWide(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
}

bool pathWithinLoose(const std::string& path, const std::string& folder) {
    std::wstring p = toWide(path), f = toWide(folder);
    if (p.size() < f.size()) return false;
    if (CompareStringOrdinal(p.data(), static_cast<int>(f.size()), f.data(), static_cast<int>(f.size()), TRUE) != CSTR_EQUAL)
        return false;
    return p.size() == f.size() || p[f.size()] == L'\\' || (!f.empty() && f.back() == L'\\');
}

Status refuseIntoItself(const std::string& src, const std::string& target, const char* verb) {
    auto refusal = [&] {
        return fail(Error(std::string("不能将文件夹") + verb + "到它自身或它的子文件夹中：" + src, &errIntoItselfTag));
    };
    if (pathWithinLoose(cleanPath(target), cleanPath(src))) return refusal();
    auto self = identityOfPath(src);
    if (!self) return {};
    // Every folder on the way up from the target, opened through its own spelling: a junction,
    // a short name or another letter case that leads back into the source is found here.
    std::string p = cleanPath(target);
    for (;;) {
        if (auto id = identityOfPath(p); id && *id == *self) return refusal();
        std::string up = parentDir(p);
        if (up == p || up.empty()) break;
        p = up;
    }
    return {};
}

}  // namespace tarvok
