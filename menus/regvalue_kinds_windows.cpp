/*
 * Reads, writes and deletes registry values whose location and content are given as text. A full
 * path is split into one of five predefined roots and a subkey, which is then opened or created to
 * give an owned handle. That handle goes to the functions that work on a single value, where a
 * kind name picks the conversion between text and stored bytes. Integers and hexadecimal text have
 * their own parsers, which reject malformed input before anything is written.
 */
#include "menus/regvalue_kinds_windows.h"

#include <array>
#include <cctype>
#include <limits>
#include <vector>

#include "base/quoted_text.h"
#include "base/text.h"

namespace tarvok {

namespace {

struct Hive {
    std::string_view name;
    HKEY root;
};
// No name here is a prefix of another, so the order of the entries does not affect which one
// splitRegPath matches.
const std::array<Hive, 5> kHives{{
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
}};

// Changes ASCII letters only, so kind names compare the same under any locale.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::unexpected<Error> unknownHive(std::string_view path) { return fail("无法识别的注册表根: " + std::string(path)); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// "hkey_users\A\B" gives HKEY_USERS and "A\B"; the hive name alone gives an empty subkey.
std::optional<RegPathParts> splitRegPath(std::string_view path) {
    for (const auto& h : kHives) {
        if (path.size() < h.name.size() || !iequalsAscii(path.substr(0, h.name.size()), h.name)) continue;
        std::string_view rest = path.substr(h.name.size());
        if (rest.starts_with('\\')) rest.remove_prefix(1);
        return RegPathParts{h.root, std::string(rest)};
    }
    return std::nullopt;
}

// The handle has KEY_QUERY_VALUE only, enough for readRegValueAsString; setRegValueByKind and
// deleteRegValue need the set right that createRegKeyAnyHive asks for.
Result<UniqueHKey> openRegKeyAnyHive(std::string_view path) {
    auto parts = splitRegPath(path);
    if (!parts) return unknownHive(path);
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(parts->root, toWide(parts->sub).c_str(), 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) return fail(win32Message(rc));
    return UniqueHKey(key);
}

Result<UniqueHKey> createRegKeyAnyHive(std::string_view path) {
    auto parts = splitRegPath(path);
    if (!parts) return unknownHive(path);
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(parts->root, toWide(parts->sub).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return fail(win32Message(rc));
    return UniqueHKey(key);
}

// Strips sign and base prefix, then accumulates the digits unsigned. "0x1F" gives 31, "010" gives
// 8, and "08" is rejected because 8 is no octal digit. A lone "0" stays decimal.
std::optional<int64_t> parseCInteger(std::string_view text) {
    std::string_view s = trimView(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 1 && s[0] == '0') {
        const char p = s[1];
        if (p == 'x' || p == 'X') base = 16, s.remove_prefix(2);
        else if (p == 'b' || p == 'B') base = 2, s.remove_prefix(2);
        else if (p == 'o' || p == 'O') base = 8, s.remove_prefix(2);
        else base = 8, s.remove_prefix(1);
    }
    // Reached with nothing left for "", "-" and "0x".
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    // A negative number may have the magnitude 9223372036854775808, one more than a positive one.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0 || d >= base) return std::nullopt;
        // Tested before multiplying, so v cannot wrap. In decimal, with v at 922337203685477580, a
        // further 7 is accepted for a positive number and an 8 is not.
        if (v > (limit - uint64_t(d)) / uint64_t(base)) return std::nullopt;
        v = v * uint64_t(base) + uint64_t(d);
    }
    // Negating as unsigned also works for the lowest int64_t, whose magnitude does not fit a
    // positive int64_t.
    return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// One bad part fails the whole text; empty or blank text gives no bytes and succeeds.
Result<std::string> hexStringToBytes(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (start == i) break;
        const std::string_view part = text.substr(start, i - start);
        const int hi = hexDigit(part[0]);
        // A single digit is the byte's full value, so "A 0f" gives 0x0A and 0x0F.
        const int lo = part.size() == 2 ? hexDigit(part[1]) : 0;
        if (part.size() > 2 || hi < 0 || lo < 0) return fail("REG_BINARY 十六进制非法: " + quotedEscaped(part));
        out += static_cast<char>(part.size() == 2 ? hi * 16 + lo : hi);
    }
    return out;
}

std::string bytesToHexText(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Asks for the size first, then for the data. A value that grows between the two calls no longer
// fits `got`, so the second call fails and the result is nothing.
std::optional<std::string> readRegValueAsString(HKEY key, const std::string& name, std::string_view kind) {
    const std::wstring wname = toWide(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // The extra room keeps the buffer non-empty for a zero-length value, since a null data pointer
    // would only query the size again.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    DWORD got = size;
    if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS) return std::nullopt;
    data.resize(got);
    const std::string k = upper(kind);
    if (k == "REG_DWORD") {
        // A REG_QWORD is cut to its low 32 bits: 0x100000005 reads as "5". The result is unsigned,
        // so 0xFFFFFFFF reads as "4294967295".
        if ((type == REG_DWORD && got >= 4) || (type == REG_QWORD && got >= 8)) {
            const uint32_t low = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
            return std::to_string(low);
        }
        return std::nullopt;
    }
    if (k == "REG_BINARY") return bytesToHexText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // An odd last byte is dropped by the division, and the stored terminators are trimmed below.
    // Variables in a REG_EXPAND_SZ stay unexpanded.
    std::wstring w(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return toUtf8(w);
}

// Text is converted before the registry call, so invalid input leaves the old value in place. A
// kind not recognised here is written as REG_SZ.
Status setRegValueByKind(HKEY key, const std::string& name, const std::string& text, std::string_view kind) {
    const std::wstring wname = toWide(name);
    const std::string k = upper(kind);
    LONG rc = ERROR_SUCCESS;
    if (k == "REG_DWORD") {
        auto v = parseCInteger(text);
        if (!v) return fail("REG_DWORD 值非法: " + quotedEscaped(text));
        // Keeps the low 32 bits, so "-1" is stored as 0xFFFFFFFF.
        const DWORD low = static_cast<DWORD>(static_cast<uint64_t>(*v) & 0xFFFFFFFFu);
        rc = RegSetValueExW(key, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&low), sizeof low);
    } else if (k == "REG_BINARY") {
        auto bytes = hexStringToBytes(text);
        if (!bytes) return fail(bytes.error());
        rc = RegSetValueExW(key, wname.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes->data()),
                            static_cast<DWORD>(bytes->size()));
    } else {
        // The byte count includes the terminator: "ab" is written as 6 bytes.
        const std::wstring w = toWide(text);
        rc = RegSetValueExW(key, wname.c_str(), 0, k == "REG_EXPAND_SZ" ? REG_EXPAND_SZ : REG_SZ,
                            reinterpret_cast<const BYTE*>(w.c_str()), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    }
    if (rc != ERROR_SUCCESS) return fail(win32Message(rc));
    return {};
}

Status deleteRegValue(HKEY key, const std::string& name) {
    const LONG rc = RegDeleteValueW(key, toWide(name).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(win32Message(rc));
    return {};
}

}  // namespace tarvok
