// Starting files and command lines as administrator: one chain of routes, tried in order until one
// works (the system menu's own run-as item, the shell's execute call with "runas", PowerShell's
// Start-Process -Verb RunAs). A declined elevation prompt ends a chain at once.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace tarvok {

struct OpeningHooks;

// Types that may run as administrator, by the lower-cased text from the last "." (when no
// separator follows it): .exe .bat .cmd .msi .ps1 .reg .appx .msix.
bool runAsExtAllowed(const std::string& path);

// The program that runs a script elevated, and its arguments: the command interpreter (by its
// full path) for batch files, PowerShell (by its full path) for ".ps1" files. Names reach
// PowerShell as encoded data, never as script text.
struct ScriptHost {
    std::string program;
    std::string args;
};
// None for types without a host; an error when a batch file's names hold "%" or a double quote,
// which the elevated interpreter would act on.
Result<std::optional<ScriptHost>> scriptElevationHost(const std::string& file, const std::string& dir);

// The routes, so that what the system never does here (a declined prompt) can be shown.
struct RunAsRoutes {
    std::function<Status(const std::string& path, const std::string& verb)> shellVerb;
    std::function<Status(const std::string& file, const std::string& params, const std::string& dir)> shellRunAs;
    std::function<Status(const std::string& program, const std::string& args, const std::string& dir)> powerShell;
};
// The real routes; the system menu's verbs come from the opening hooks.
RunAsRoutes defaultRunAsRoutes(const OpeningHooks& hooks);

Status runElevatedFile(const OpeningHooks& hooks, const std::string& path);
Status runElevatedFileVia(const RunAsRoutes& routes, const std::string& path);
Status runElevated(const OpeningHooks& hooks, const std::string& commandLine, const std::string& workDir);
Status runElevatedVia(const RunAsRoutes& routes, const std::string& commandLine, const std::string& workDir);

// PowerShell's Start-Process -Verb RunAs; program, arguments and folder reach it through the
// environment, the script itself is fixed. Success only when the script confirms the start on its
// output (a PowerShell that does nothing and exits 0 is a failure).
Status startProcessRunAs(const std::string& program, const std::string& args, const std::string& workDir);

}  // namespace tarvok
