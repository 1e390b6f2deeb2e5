// Small pieces of the page server apart from its sockets: secrets and
// tokens, constant-time comparison, the launch address, the elastic pool on
// which page calls run, and the outcome records of a call.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok::webshell {

// 128 random bits from BCryptGenRandom as 32 lower-case hex digits; nullopt when the system refuses.
std::optional<std::string> randomHex128();

// Compares two texts in time that depends only on their lengths, never on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// `origin` + `pagePath` with the query parameter `key`=`value` merged into the path's query
// (before any fragment): "/" -> "/?t=V", "/?win=op" -> "/?win=op&t=V".
std::string withQueryParam(const std::string& origin, const std::string& pagePath, const std::string& key,
                           const std::string& value);

// Parses a decimal unsigned 32-bit number (digits only, no sign, no blanks).
std::optional<uint32_t> parseU32(std::string_view text);
std::optional<uint64_t> parseU64(std::string_view text);

// The window whose page made the call that runs on this thread; nullopt on every other thread
// (native callers). Methods that keep state for one page (a drop's staging folder) bind it to
// this window, so that another window's page can't reach it.
std::optional<uint64_t> callingWindow();
// Marks the calls made on this thread while it lives as calls of `windowId`'s page.
class CallingWindowScope {
public:
    explicit CallingWindowScope(uint64_t windowId);
    ~CallingWindowScope();
    CallingWindowScope(const CallingWindowScope&) = delete;
    CallingWindowScope& operator=(const CallingWindowScope&) = delete;

private:
    std::optional<uint64_t> previous_;
};

// Runs every task on a thread of its own: an idle worker when one waits, a new one otherwise,
// so a task never waits behind another — up to `maxThreads` workers, past which tasks wait their
// turn. Idle workers end after `idleLife`, except `warm` of them, started with the pool and kept
// for as long as it lives: a thread's start is a cost of its own (under Wine, milliseconds), and
// a pool whose workers had all ended would pay it for the first task after every pause.
// Workers are detached and share only the pool's own state, so a task still running when the
// pool goes away is harmless; drain() waits for them.
class TaskPool {
public:
    explicit TaskPool(std::chrono::milliseconds idleLife = std::chrono::seconds(30),
                      size_t maxThreads = static_cast<size_t>(-1), size_t warm = 0);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    size_t threads() const;  // workers alive now (busy or idle)
    // Takes no more idle time: the tasks still queued run, then every worker ends; returns once
    // none is left.
    void drain();

    struct State;  // shared with the workers

private:
    std::shared_ptr<State> st_;
};

}  // namespace tarvok::webshell
