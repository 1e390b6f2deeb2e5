// Existence of many paths at once, each tested on a thread of its own, with one time limit for
// the whole answer: a path on an offline share can hold its test for the network's whole
// time-out, and the start of the page must not wait for it.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarvok {

// Answers whether one path exists; may block (network paths).
using PathProbe = std::function<bool(const std::string&)>;

// One answer per path, in the order given. Equal paths are tested once. A test that has not
// answered when `limit` runs out counts as existing (as a failed test does): the pane that
// shows such a path finds out for itself, without holding up the rest. Tests still running
// then finish on their own threads; `probe` is copied to them.
std::vector<bool> pathsExistWithin(const std::vector<std::string>& paths, std::chrono::milliseconds limit, PathProbe probe);

}  // namespace tarvok
