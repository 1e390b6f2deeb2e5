// Standard output and error of helper roles. The program is a windows-subsystem
// executable: when it was started without redirected streams from a console,
// it attaches to the parent's console so the text is still seen.
#pragma once
#include <string_view>

namespace tarvok {

void writeStdout(std::string_view utf8);
void writeStderr(std::string_view utf8);
// Standard input read to its end, at most `limit` bytes (the rest is left unread); empty when the
// process has no standard input.
std::string readStdinAll(size_t limit);

}  // namespace tarvok
