/*
 * Passes entry and task to a new system thread in a small heap record, which the thread frees, or
 * start does when no thread could be made.
 */
#include "base/own_thread.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"

namespace tarvok::own_thread_detail {

namespace {

struct Start {
    Entry entry;
    void* task;
};

DWORD WINAPI threadMain(void* p) {
    // Copied out first, so the record is freed before the task runs, however long that takes.
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.entry(s.task);
    return 0;
}

}  // namespace

bool start(Entry entry, void* task) {
    auto* s = new Start{entry, task};
    UniqueHandle thread(CreateThread(nullptr, 0, &threadMain, s, 0, nullptr));
    if (!thread) {
        delete s;
        return false;
    }
    return true;
}

}  // namespace tarvok::own_thread_detail
