#include "fs/names.h"

#include <array>

#include "base/text.h"

namespace tarvok {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The device names the system keeps in every folder: "CON", "PRN", "AUX", "NUL", the console
// pair "CONIN$" and "CONOUT$", "CLOCK$", and "COM0" to "COM9" and "LPT0" to "LPT9", where the
// system also reads the superscripts ¹ ² ³ as digits. The part of a name before its first dot
// counts, blanks before that dot cut off ("con.txt", "NUL .log" and "lpt1.tar.gz" all open the
// device, not a file).
bool isReservedDeviceName(std::string_view base) {
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 7> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (auto word : plain)
        if (iequalsAscii(base, word)) return true;
    if (base.size() < 4) return false;
    const std::string_view stem = base.substr(0, 3);
    if (!iequalsAscii(stem, "COM") && !iequalsAscii(stem, "LPT")) return false;
    const std::string_view digit = base.substr(3);
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

// Characters that show as nothing or as a blank: the Unicode spaces (no-break, ideographic, the
// typographic ones), the zero-width ones and the byte-order mark. A name made only of these looks
// empty in every list and cannot be told from another such name.
bool isInvisibleOrBlank(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF || c == 0x180E;
}

bool looksEmpty(std::string_view name) {
    const std::wstring w = toWide(name);
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) return false;  // outside the basic plane: visible
        if (!isInvisibleOrBlank(c)) return false;
    }
    return true;
}

}  // namespace

Result<std::string> validateName(std::string_view name) {
    std::string n = trim(name);
    if (n.empty() || n == "." || n == ".." || looksEmpty(n)) return fail("名称不能为空");
    for (char c : n)
        if (isControl(static_cast<unsigned char>(c))) return fail("名称不能包含控制字符（如空字符、换行或制表符）");
    if (n.find_first_of("\\/:*?\"<>|") != std::string::npos) return fail("名称包含非法字符 (\\ / : * ? \" < > |)");
    // The system drops a final dot, so "name." and "..." would name another item than the one made.
    if (n.back() == '.') return fail("名称不能以句点或空格结尾");
    // Blanks and then an extension ("  .txt"): trimming would leave an extension with no name.
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos && dot > 0 && trimView(name.substr(0, dot)).empty())
        return fail("扩展名前的名称不能只有空格");
    const std::string_view base = std::string_view(n).substr(0, n.find('.'));
    if (isReservedDeviceName(base)) return fail("「" + std::string(base) + "」是系统保留的设备名，不能用作名称");
    return n;
}

}  // namespace tarvok
