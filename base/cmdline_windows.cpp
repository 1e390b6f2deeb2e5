/*
 * Expands environment references in text, splits command lines into a program and arguments, and
 * reads GUIDs from their text form. The functions keep no state between calls and can be used in
 * any order. In both splitters a double quote only switches quoting on or off: a backslash before
 * it has no special meaning.
 */
#include "base/cmdline_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/text.h"

namespace tarvok {

std::string expandWinEnv(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    const std::wstring in = toWide(text);
    // A 10-byte text gets room for 84 characters. When the expansion needs more, the call returns
    // the needed size, which is above `size`, and the caller gets the text back unexpanded.
    const DWORD size = static_cast<DWORD>(text.size() * 2 + 64);
    std::wstring out(size, L'\0');
    const DWORD n = ExpandEnvironmentStringsW(in.c_str(), out.data(), size);
    if (n == 0 || n > size) return std::string(text);
    out.resize(n - 1);  // the count includes the terminating NUL
    return toUtf8(out);
}

// Cuts at the first space outside quotes and leaves the quotes in place: "C:\a b\x.exe" /s gives
// "C:\a b\x.exe" and /s.
ProgramAndArgs splitCommandLine(std::string_view line) {
    const std::string_view s = trimView(line);
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == ' ' && !quoted) return {trim(s.substr(0, i)), trim(s.substr(i + 1))};
    }
    return {std::string(s), {}};
}

// Quotes are removed and may sit inside a token: a"b c"d becomes ab cd. Empty tokens, a bare ""
// included, are dropped.
std::vector<std::string> tokenizeArgs(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 1..maxDigits hexadecimal digits at `pos`.
bool readHex(std::string_view s, size_t& pos, int maxDigits, unsigned long& value) {
    value = 0;
    int n = 0;
    // Eight digits at most are asked for, so the value fits the 32-bit unsigned long; `pos` stops
    // at the first character not taken.
    while (n < maxDigits && pos < s.size() && hexDigit(s[pos]) >= 0) {
        value = value * 16 + static_cast<unsigned long>(hexDigit(s[pos]));
        ++pos;
        ++n;
    }
    return n > 0;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<GUID> parseGUIDString(std::string_view text) {
    std::string_view s = trimView(text);
    if (!s.empty() && s.front() == '{') s.remove_prefix(1);
    if (!s.empty() && s.back() == '}') s.remove_suffix(1);
    GUID g{};
    size_t pos = 0;
    unsigned long v = 0;
    if (!readHex(s, pos, 8, v)) return std::nullopt;
    g.Data1 = v;
    if (!expect(s, pos, '-') || !readHex(s, pos, 4, v)) return std::nullopt;
    g.Data2 = static_cast<unsigned short>(v);
    if (!expect(s, pos, '-') || !readHex(s, pos, 4, v)) return std::nullopt;
    g.Data3 = static_cast<unsigned short>(v);
    if (!expect(s, pos, '-')) return std::nullopt;
    for (int i = 0; i < 8; ++i) {
        // The last eight bytes are written as two, a dash, then six.
        if (i == 2 && !expect(s, pos, '-')) return std::nullopt;
        if (!readHex(s, pos, 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<unsigned char>(v);
    }
    return g;
}

}  // namespace tarvok
