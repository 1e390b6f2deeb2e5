// Registering the program as the opener of folders ("dirs"), drives ("drives") and This PC
// ("pc") under the current user's classes, and undoing that exactly.
//
// Before the first write to a class key, what the key held is copied into a record document
// ("default-opener.json" in the program's configuration folder); turning a scope off removes
// what the program wrote and puts the recorded keys and values back. A registration whose
// command names a Tarvok.exe that no longer exists (the program was moved or removed) counts as
// the program's own: it is removed on disabling and re-pointed at the running program by
// `DefaultOpener::repair`. The drives scope registers the drive class only: the Folder class,
// which every folder of the shell shares (Control Panel, the Recycle Bin, ...), is never taken
// over; an older Folder registration of the program is removed.
#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/document_file.h"
#include "base/error.h"

namespace tarvok {

struct DefaultFmState {
    std::vector<std::string> scopes;
    bool enabled = false;
};
void to_json(nlohmann::json& j, const DefaultFmState& s);
void to_json(nlohmann::ordered_json& j, const DefaultFmState& s);  // page results keep this order

// Each entry trimmed and lowered; only "dirs", "drives" and "pc"; duplicates dropped, first-seen
// order kept. Absent stays absent.
std::optional<std::vector<std::string>> sanitizeFmScopes(const std::optional<std::vector<std::string>>& scopes);

// The program whose registration is made, and where the record of replaced keys is kept.
struct OpenerTarget {
    std::string exe;         // full path of the executable
    std::string recordPath;  // the record document
};
// The running program and the record in its configuration folder.
Result<OpenerTarget> currentOpenerTarget();

// "\"<exe>\" \"%1\"".
std::string defaultFMCommand(const std::string& exe);
// The command starts, compared without regard to case, with the executable's path in quotes.
bool isFMCommand(std::string_view command, const std::string& exe);
// The command starts with a quoted absolute path to a file named Tarvok.exe that doesn't exist.
bool isStaleFMCommand(std::string_view command);

// The default value of "<shellKey>\open\command" under the current user; "" when absent.
std::string readShellOpenCommand(const std::string& shellKey);
// Directory, Drive, Folder or This PC (the first that has a command) opens with `exe`.
bool isDefaultFileManagerEnabled(const std::string& exe);

// The changes of the registration: one update of the registration and its record at a time,
// the record read and written through its own document file.
class DefaultOpener {
public:
    // Removes every earlier registration (restoring what the record holds), then registers the
    // chosen scopes (an absent list: folders and drives) when `enabled`, and tells the shell that
    // associations changed. Every step runs; the first error is returned.
    Status setScopes(const OpenerTarget& target, bool enabled, const std::optional<std::vector<std::string>>& scopes);
    // Re-points registrations of a moved or removed program at `target` and removes an older
    // Folder registration of a program that no longer exists. Answers whether anything changed.
    Result<bool> repair(const OpenerTarget& target);

private:
    std::mutex mu_;
    DocumentFile recordFile_;
};

// The shell's change notification with the four values.
void shChangeNotify(long event, unsigned flags, const void* item1, const void* item2);

}  // namespace tarvok
