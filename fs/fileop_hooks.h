// What running file work reaches above the file system: the file-operation window and the hang
// watchdog. The program's root hands its ones to the owners that use them (the file-operation
// registry, the pending questions, the folder-size scans) when it makes those; an owner given
// none informs nobody, and its questions may then be asked. The parts are called with no lock of
// the file system held.
#pragma once
#include <string>

namespace tarvok {

// The file-operation window as running operations see it.
class OperationWindow {
public:
    virtual ~OperationWindow() = default;
    virtual void ensure() = 0;           // on every start of an operation
    virtual void release() = 0;          // when the running count falls to 0
    virtual void raise() = 0;            // before a question is sent
    virtual bool canAskInWindow() = 0;   // false while the window is marked unavailable
};

// The hang watchdog: long file work is watched from its start to its end.
class HangWatch {
public:
    virtual ~HangWatch() = default;
    virtual void add(const std::string& tag) = 0;  // "文件操作 " + kind
    virtual void done() = 0;
};

}  // namespace tarvok
