// UTF-8 inside the program, UTF-16 only at Win32 calls: these two helpers are
// the only conversions between them.
#pragma once
#include <string>
#include <string_view>

namespace tarvok {

// Texts of any length convert whole: nothing is cut off or wrapped at the system's int lengths.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// Blanks (space, tab, CR, LF, vertical tab, form feed) cut from both ends.
std::string_view trimView(std::string_view s);
inline std::string trim(std::string_view s) { return std::string(trimView(s)); }

// Equality ignoring the letter case of ASCII letters only (drive letters, prefixes, switches).
bool iequalsAscii(std::string_view a, std::string_view b);

// Lower-case hex of the bytes, and back; unhex fails (returns false) on odd length or a non-hex digit.
std::string toHex(std::string_view bytes);
bool fromHex(std::string_view hex, std::string& out);
// The value of one hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);

}  // namespace tarvok
