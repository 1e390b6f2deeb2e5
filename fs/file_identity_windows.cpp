#include "fs/file_identity_windows.h"

#include <algorithm>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/fs_error.h"
#include "fs/fs_test_seam.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

std::optional<FileIdentity> systemIdentityOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A path cleaned lexically and spelled as the system's own path conversion reads it: trailing
// dots and blanks dropped from each element ("C:\a.\b " reaches "C:\a\b"); an element that
// holds nothing else is kept as it is. The lexical comparisons of folders below use this form.
std::string systemSpelling(std::string_view path) {
    const std::string clean = cleanPath(path);
    std::string out;
    out.reserve(clean.size());
    size_t pos = 0;
    for (;;) {
        const size_t next = std::min(clean.find('\\', pos), clean.size());
        std::string_view part(clean.data() + pos, next - pos);
        const size_t keep = part.find_last_not_of(". ");
        if (keep != std::string_view::npos) part = part.substr(0, keep + 1);
        out.append(part);
        if (next == clean.size()) break;
        out.push_back('\\');
        pos = next + 1;
    }
    return out;
}

}  // namespace

std::optional<FileIdentity> identityOf(HANDLE h) {
    const auto seam = fsTestSeam();
    const std::optional<FileIdentity> id = seam->identity ? seam->identity(h) : systemIdentityOf(h);
    // A file system that numbers no files (index 0) tells nothing about identity.
    if (!id || id->fileIndex == 0) return std::nullopt;
    return id;
}

std::optional<FileIdentity> identityOfPath(const std::string& path, Links links) {
    // No access rights are needed to read the identity; folders need the backup flag to be opened.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::NoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    UniqueFile h(CreateFileW(longPathW(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, flags, nullptr));
    if (!h) return std::nullopt;
    return identityOf(h.get());
}

bool sameItem(const std::string& a, const std::string& b, Links links) {
    auto ia = identityOfPath(a, links);
    if (!ia) return false;
    auto ib = identityOfPath(b, links);
    return ib && *ia == *ib;
}

std::optional<std::wstring> openedPathOf(const std::string& path, Links links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::NoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    UniqueFile h(CreateFileW(longPathW(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, flags, nullptr));
    if (!h) return std::nullopt;
    std::wstring buf(512, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.assign(size_t(n) + 1, L'\0');
    }
    return std::nullopt;
}

bool sameFolder(const std::string& a, const std::string& b) {
    if (textEqualsLoose(systemSpelling(a), systemSpelling(b))) return true;
    if (sameItem(a, b, Links::Follow)) return true;
    // Drives that lead to one folder may answer different volume serial numbers (Wine's do).
    auto pa = openedPathOf(a, Links::Follow);
    if (!pa) return false;
    auto pb = openedPathOf(b, Links::Follow);
    return pb && nameFoldKey(toUtf8(*pa)) == nameFoldKey(toUtf8(*pb));
}

std::wstring nameFoldKey(std::string_view name) {
    std::wstring w = toWide(name);
    if (w.empty()) return w;
    std::wstring out(w.size(), L'\0');
    // Upper case maps each UTF-16 unit to one unit: the key has the length of the name.
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), int(w.size()), out.data(), int(out.size()),
                          nullptr, nullptr, 0);
    if (n <= 0) return w;
    out.resize(size_t(n));
    return out;
}

bool textEqualsLoose(std::string_view a, std::string_view b) { return nameFoldKey(a) == nameFoldKey(b); }

bool pathWithinLoose(const std::string& path, const std::string& folder) {
    const std::wstring p = nameFoldKey(systemSpelling(path)), f = nameFoldKey(systemSpelling(folder));
    if (p.size() < f.size() || p.compare(0, f.size(), f) != 0) return false;
    return p.size() == f.size() || p[f.size()] == L'\\' || (!f.empty() && f.back() == L'\\');
}

Status refuseIntoItself(const std::string& src, const std::string& target, const char* verb) {
    auto refusal = [&] {
        return fail(Error(std::string("不能将文件夹") + verb + "到它自身或它的子文件夹中：" + src, &errIntoItselfTag));
    };
    // Spelled with trailing dots or blanks ("D.\sub"), the target still lies in the source.
    if (pathWithinLoose(target, src)) return refusal();
    // The folder the user chose: a link to a folder counts as that folder.
    auto self = identityOfPath(src, Links::Follow);
    if (!self) return {};
    // Every folder on the way up from the target, opened through its own spelling: a junction,
    // a short name or another letter case that leads back into the source is found here.
    std::string p = cleanPath(target);
    for (;;) {
        if (auto id = identityOfPath(p, Links::Follow); id && *id == *self) return refusal();
        std::string up = parentDir(p);
        if (up == p || up.empty()) break;
        p = up;
    }
    return {};
}

}  // namespace tarvok
