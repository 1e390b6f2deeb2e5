/*
 * Builds, splits and checks device paths as plain text and bytes. mtpDevicePath turns identifier
 * bytes into a root path, mtpSplitPath takes a path apart into identifier and decoded names, and
 * mtpDecodeDeviceId recovers the bytes; the same structure check guards both directions. Joining
 * and climbing work on the encoded text, where a "/" inside a name is written %2F and cannot pass
 * for a separator. No state is shared, so the functions may be called in any order.
 */
#include "transfer/mtp_paths.h"

#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"

namespace tarvok {

namespace {

constexpr std::string_view kScheme = "mtp://";

// Takes an unsigned char because std::isalnum is undefined for negative values. "/" and "%" are
// not kept, which is what makes splitting and decoding unambiguous.
bool keptInName(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ':': case '=': case '@':
            return true;
        default:
            return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path with blanks and trailing "/" trimmed.
std::string_view trimmedPath(std::string_view path) {
    std::string_view t = trimView(path);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    return t;
}

}  // namespace

bool pidlBytesWellFormed(std::string_view bytes) {
    if (bytes.size() < kPidlMinBytes || bytes.size() > kPidlMaxBytes) return false;
    size_t pos = 0;
    for (;;) {
        if (pos + 2 > bytes.size()) return false;
        // The size is little-endian and includes its own two bytes. For 04 00 AA BB 00 00 the
        // first part is 4 long, the next size read at 4 is zero, and 4 + 2 equals the length, so
        // the list is well formed.
        const size_t cb = size_t(static_cast<unsigned char>(bytes[pos])) | size_t(static_cast<unsigned char>(bytes[pos + 1])) << 8;
        if (cb == 0) return pos + 2 == bytes.size();
        // A part holds at least its own size field and leaves room for the closing zero bytes.
        if (cb < 2 || pos + cb + 2 > bytes.size()) return false;
        pos += cb;
    }
}

Result<MtpPathParts> mtpSplitPath(std::string_view path) {
    if (!isMtpPath(path)) return fail("不是 mtp 路径");
    std::string_view rest = trimView(path).substr(kScheme.size());
    const size_t slash = rest.find('/');
    MtpPathParts parts;
    parts.id = std::string(rest.substr(0, slash));
    if (parts.id.empty()) return fail("mtp 路径缺少设备标识");
    if (slash == std::string_view::npos) return parts;
    rest.remove_prefix(slash + 1);
    while (!rest.empty()) {
        const size_t cut = rest.find('/');
        std::string_view seg = rest.substr(0, cut);
        if (!seg.empty()) parts.names.push_back(mtpDecodeName(seg));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

std::string mtpDeviceRootPath(std::string_view path) {
    auto parts = mtpSplitPath(path);
    if (!parts) return {};
    return std::string(kScheme) + parts->id + "/";
}

std::string mtpDevicePath(std::string_view pidlBytes) {
    if (!pidlBytesWellFormed(pidlBytes)) return {};
    return std::string(kScheme) + encodeBase64Url(pidlBytes) + "/";
}

Result<std::string> mtpDecodeDeviceId(std::string_view id) {
    auto bytes = decodeBase64Url(id);
    if (!bytes || bytes->empty() || !pidlBytesWellFormed(*bytes)) return fail("设备标识已损坏（请刷新驱动器列表）");
    return std::move(*bytes);
}

namespace {

// Appends the encoded name to `out`.
void appendEncodedName(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Works byte by byte, so a space becomes %20 and a character of several UTF-8 bytes becomes
    // several escapes.
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInName(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

}  // namespace

std::string mtpEncodeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    appendEncodedName(out, name);
    return out;
}

std::string mtpDecodeName(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        // Two digits must follow the "%". On a bad escape the whole segment is returned, undoing
        // what was already decoded: "a%20b%" stays as it is and does not become "a b%".
        if (i + 2 >= segment.size()) return std::string(segment);
        const int hi = hexValue(segment[i + 1]), lo = hexValue(segment[i + 2]);
        if (hi < 0 || lo < 0) return std::string(segment);
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string mtpJoin(std::string_view folder, std::string_view name) {
    // One allocation for the whole path (a listing makes one path per child).
    const std::string_view base = trimmedPath(folder);
    std::string out;
    // An encoded byte takes at most three characters, so this is an upper bound.
    out.reserve(base.size() + 1 + name.size() * 3);
    out.append(base);
    out += '/';
    appendEncodedName(out, name);
    return out;
}

std::string mtpBaseName(std::string_view path) {
    std::string_view t = trimmedPath(path);
    if (t.size() <= kScheme.size()) return {};
    const size_t slash = t.find_last_of('/');
    if (slash == std::string_view::npos || slash < kScheme.size()) return {};
    return mtpDecodeName(t.substr(slash + 1));
}

std::string mtpParentOf(std::string_view path) {
    std::string_view t = trimmedPath(path);
    if (t.size() < kScheme.size() + 1) return std::string(trimView(path));
    const size_t first = t.find('/', kScheme.size());
    if (first == std::string_view::npos) return std::string(t) + "/";  // a root without its "/"
    const size_t last = t.find_last_of('/');
    if (last == first) return std::string(t.substr(0, first + 1));
    return std::string(t.substr(0, last));
}

std::wstring nameKey(std::string_view name) { return nameFoldKey(trimView(name)); }

std::string uniqueNameInSet(const NameSet& taken, const std::string& name) {
    if (!taken.contains(nameKey(name))) return name;
    const size_t dot = name.find_last_of('.');
    // A leading dot starts no extension: ".nomedia" becomes ".nomedia (2)", while "a.tar.gz"
    // becomes "a.tar (2).gz".
    const bool hasExt = dot != std::string::npos && dot != 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    for (int n = 2; n <= 9999; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
        // Compared by key, so an existing "A (2).JPG" also rules out "a (2).jpg".
        if (!taken.contains(nameKey(candidate))) return candidate;
    }
    return name;
}

std::string humanBytes(int64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    constexpr char units[] = "KMGTPE";
    int unit = 0;
    int64_t div = 1024;
    // Stopping at unit 5 keeps `div` at 1024^6, which still fits in 64 bits. For 1536 the loop
    // does not run and the result is "1.5 KB".
    while (n / div >= 1024 && unit < 5) {
        div *= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}B", double(n) / double(div), units[unit]);
}

// Size and modification time are part of the key, so a file changed in either gets a new one. Of
// `name` only the extension is used: "IMG.JPG" with size 2048 and time 1700000000 ends in
// "-2048-1700000000.jpg".
std::string mtpCacheKey(std::string_view path, std::string_view name, int64_t size, int64_t modified) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : path) {
        // Lower-casing makes paths that differ only in ASCII letter case share a key; the cast to
        // unsigned char keeps std::tolower defined for bytes above 0x7F.
        h ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        h *= 0x100000001b3ull;
    }
    std::string ext;
    if (const size_t dot = name.find_last_of('.'); dot != std::string_view::npos) {
        ext = std::string(name.substr(dot));
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext.size() > 16) ext.resize(16);
    }
    return fmt::format("{:016x}-{}-{}{}", h, size, modified, ext);
}

}  // namespace tarvok
