// Conversions between the program's UTF-8 text and the encodings of text files:
// UTF-16 in either byte order and GB18030 (our own codec: the system's code page
// 54936 is not everywhere; its tables, base/gb18030_table.h, were made from a
// trusted codec by scripts/gen-gb18030.mjs and are kept with the sources). UTF-8 <-> UTF-16 for Win32 calls stays in
// base/text.h.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// Whole valid UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool isValidUtf8(std::string_view bytes);
// The text with every invalid or cut UTF-8 sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

// Byte pairs as UTF-16 code units in the given order; a last odd byte is ignored and an unpaired
// surrogate becomes U+FFFD.
std::string decodeUtf16(std::string_view bytes, bool bigEndian);
// The text as UTF-16 in the given order, with the byte-order mark first when asked; characters
// outside the basic plane become surrogate pairs. Invalid UTF-8 becomes U+FFFD.
std::string encodeUtf16(std::string_view utf8, bool bigEndian, bool withMark);

// GB18030 bytes to UTF-8; fails on any byte sequence that is not a character.
Result<std::string> decodeGb18030(std::string_view bytes);
// UTF-8 to GB18030; fails on invalid UTF-8 and on a character GB18030 has no sequence for.
Result<std::string> encodeGb18030(std::string_view utf8);

}  // namespace tarvok
