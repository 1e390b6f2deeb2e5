// An observer of the steps of a two-phase rename (batch rename, undo): called
// before each rename with the phase ("temp", "target", "rollback") and the
// item's index. The operations pass none; tests use it to act on the disk
// between steps.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

namespace tarvok {

using StepObserver = std::function<void(std::string_view phase, size_t index)>;

}  // namespace tarvok
