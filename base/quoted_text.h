// Names shown in messages and the diagnostic log: in double quotes, with the characters that
// would break the line or hide in it escaped.
#pragma once
#include <string>
#include <string_view>

namespace tarvok {

// The text in double quotes with backslash escapes (\" \\ \n \r \t, \xNN for other control
// characters).
std::string quotedEscaped(std::string_view s);

}  // namespace tarvok
