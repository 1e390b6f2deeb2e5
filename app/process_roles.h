// The helper roles of the executable. Every start looks at its first argument:
// a helper switch makes the process a short-lived helper child that does one
// job and exits with that job's code; it never creates a window, never reads
// the settings and never reaches the single-instance check.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvok {

struct StandIns;

// A helper role: receives the whole argument list (position 0 is the program) and answers the exit code.
using HelperRole = std::function<int(const std::vector<std::string>& args)>;

// The runners of the helper switches and of the "--action-probe" subcommands ("run", "list", ...)
// that this build has; a switch or subcommand without one answers that the role is not available.
struct HelperRoles {
    std::map<std::string, HelperRole> switches;
    std::map<std::string, HelperRole> actionProbe;
};

// Runs the helper role that the command line names and answers its exit code, or nothing when the
// command line names none (the process is then the user-facing instance).
std::optional<int> runHelperRole(const std::vector<std::string>& args, const HelperRoles& roles);

// The runners of every helper role this build has, made in the composition root (app/wiring.cpp)
// with the start's stand-ins; the start hands them to runHelperRole.
HelperRoles builtHelperRoles(const StandIns& standIns);

// The one line a role of this build that has no runner prints on standard error (exit code 1).
std::string roleNotAvailableText(const std::string& what);

}  // namespace tarvok
