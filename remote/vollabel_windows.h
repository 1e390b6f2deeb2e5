// Volume labels: the page's rename of a drive. The change is tried directly;
// when the system refuses it for lack of rights on a local volume, the program
// starts itself elevated as the short-lived child "--set-vol-label", which
// writes its outcome into "result.txt" in a fresh temporary folder
// ("OK", or "ERR: " and the error text).
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

// Carried (in the cause) by a direct change that the system refused for lack of rights.
extern const ErrorTag errVolumeAccessDeniedTag;

// Sets the label of the letter's root (trimmed; empty removes it) and reads it back: a system
// that reports success without changing the label is answered with an error, not with success.
Status setVolumeLabelRaw(std::string_view letter, std::string_view label);
class LocalDrives;

// Page method RenameDrive: the direct change, elevated when refused for lack of rights on a volume
// whose label can be written; the label cache of `drives` is dropped after a change.
Status renameDriveLabel(LocalDrives& drives, std::string_view letter, std::string_view label);

// Runs the elevated child of this program and judges its result file.
Status setVolumeLabelElevated(std::string_view letter, std::string_view label);

// The elevated start used by `setVolumeLabelElevatedWith`: program, parameters, working folder,
// time limit → exit code (shellExecuteRunAsWait in the program).
using ElevatedStart = std::function<Result<unsigned long>(const std::string& program, const std::string& parameters,
                                                          const std::string& workDir, std::chrono::milliseconds limit)>;
// The same with the child program and the start named (empty program: "无法定位程序自身路径").
Status setVolumeLabelElevatedWith(const std::string& program, std::string_view letter, std::string_view label,
                                  const ElevatedStart& start);

// The child's work: decode the label, normalise the letter, set the label; writes the result file
// and answers exit code 0 (done) or 1 (failed). Writes nothing to the standard streams.
int runSetVolumeLabelChild(const std::string& letter, const std::string& hexLabel, const std::string& resultFile);
// The helper role of "--set-vol-label" (arguments 2, 3 and 4 of the command line).
int setVolumeLabelRole(const std::vector<std::string>& args);

// "-" is the empty label; otherwise the hex digits of the label's UTF-8 bytes ("卷标参数解码失败").
Result<std::string> volLabelFromHexArg(std::string_view arg);
// The parent's judgement of a child that ended with `exitCode` and left `resultText` (trimmed).
Status parseVolLabelResult(std::string_view letter, unsigned long exitCode, std::string_view resultText);

}  // namespace tarvok
