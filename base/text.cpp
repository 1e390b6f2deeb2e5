#include "base/text.h"

#include <windows.h>

#include <algorithm>

namespace tarvok {

namespace {

// The conversion calls take lengths as int: longer texts go through in pieces of this size, cut
// between whole characters, so no length is ever wrapped or cut short.
constexpr size_t kPiece = size_t(1) << 30;

void appendWide(std::wstring& out, std::string_view utf8) {
    const int len = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
    if (n <= 0) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data() + at, n);
}

void appendUtf8(std::string& out, std::wstring_view wide) {
    const int len = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out.data() + at, n, nullptr, nullptr);
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::wstring toWide(std::string_view utf8) {
    std::wstring out;
    while (!utf8.empty()) {
        size_t take = std::min(utf8.size(), kPiece);
        // A piece ends before the byte that starts a sequence (at most three bytes back).
        for (int k = 0; k < 3 && take < utf8.size() && take > 1 && isContinuation(utf8[take]); ++k) --take;
        appendWide(out, utf8.substr(0, take));
        utf8.remove_prefix(take);
    }
    return out;
}

std::string toUtf8(std::wstring_view wide) {
    std::string out;
    while (!wide.empty()) {
        size_t take = std::min(wide.size(), kPiece);
        if (take < wide.size() && take > 1 && isHighSurrogate(wide[take - 1])) --take;  // keep a pair together
        appendUtf8(out, wide.substr(0, take));
        wide.remove_prefix(take);
    }
    return out;
}

std::string_view trimView(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool iequalsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool fromHex(std::string_view hex, std::string& out) {
    if (hex.size() % 2) return false;
    std::string r;
    r.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigitValue(hex[i]), lo = hexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        r.push_back(static_cast<char>(hi * 16 + lo));
    }
    out = std::move(r);
    return true;
}

}  // namespace tarvok
