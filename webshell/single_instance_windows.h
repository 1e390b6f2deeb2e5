// One user-facing instance per user and identifier. The first instance owns a
// named mutex ("Local\" + identifier + "-" + the user's SID) and listens on a
// named pipe that only the current user can open (its DACL names the user's SID
// alone; remote clients are refused). A second start connects, checks that the
// pipe's server runs as the same user, sends its arguments, working folder and
// data as one JSON message and waits for the acknowledgement.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/handles.h"
#include "webshell/application.h"

namespace tarvok::webshell {

// The current user's SID in its text form ("S-1-5-21-...").
Result<std::string> currentUserSid();
std::string singleInstanceMutexName(const std::string& id, const std::string& sid);
std::string singleInstancePipeName(const std::string& id, const std::string& sid);

// The hand-off message, both ways.
std::string encodeSecondLaunch(const SecondLaunch& launch);
Result<SecondLaunch> decodeSecondLaunch(const std::string& message);

class SingleInstance {
public:
    // Takes the instance mutex; owner() tells whether this process is the first.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& id);
    ~SingleInstance();  // stops listening

    bool owner() const { return owner_; }
    // The second start: hands `launch` to the first instance and waits for its acknowledgement.
    Status handOff(const SecondLaunch& launch);
    // The first instance: creates the pipe and serves it on a thread of its own; `onLaunch` runs there.
    Status listen(std::function<void(const SecondLaunch&)> onLaunch);

private:
    SingleInstance() = default;
    void serve();
    bool serveOne();

    std::string sid_, mutexName_, pipeName_;
    UniqueHandle mutex_;
    bool owner_ = false;
    UniqueFile pipe_;
    UniqueHandle stop_;
    std::function<void(const SecondLaunch&)> onLaunch_;
    std::thread thread_;
};

}  // namespace tarvok::webshell
