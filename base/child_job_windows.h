// The program's one kill-on-close job object: every child process that the program starts for its
// own work (probe children, helpers, actions, providers, companions, decoders) is a member, so
// that all of them, and the processes they start in turn, end when the program ends, however it
// ends. Programs the user asked to start (opening, launching, open-with) are never members.
//
// A child is put into the job as it is created (the start attribute `JobStartList` gives), and
// assigned again right after a successful start (`pluginJobAssign`), which covers a system that
// ignores the attribute. A tree of its own (`TreeJob`, nested inside the program's job) lets one
// run end a child together with everything that child started, without touching other children.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "base/handles.h"

namespace tarvok {

// The job, created on first use (once, also when several threads ask at the same moment) with
// the single limit kill-on-close; nullptr when creating or configuring it failed, in which case
// later calls do not try again. The handle is never closed: the system closes it when the process
// ends, and the limit then ends every member.
HANDLE pluginJob();

// Puts a started process into the job: opened by its id with the rights to end it and to set its
// quota only, assigned, and the opened handle closed. Never fails visibly: with no job, no process
// or a refusal the child simply runs without the job.
void pluginJobAssign(HANDLE process);

// The start attribute that creates a child inside jobs: the program's job first, then the extra
// jobs given (each nested inside the one before), and, when `inherit` is given, the handle list
// that limits what the child inherits to exactly those handles. `get()` is nullptr when the
// system can't build the attribute; the child is then started without it (and assigned after).
class JobStartList {
public:
    explicit JobStartList(std::vector<HANDLE> extraJobs = {}, std::vector<HANDLE> inherit = {});
    ~JobStartList();
    JobStartList(const JobStartList&) = delete;
    JobStartList& operator=(const JobStartList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list_ : nullptr; }

private:
    std::vector<HANDLE> jobs_, inherit_;
    std::vector<unsigned char> buf_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = false;
};

// A kill-on-close job for one child and its descendants. A child put into it (as it is created,
// through `JobStartList({tree.get()})`, or by `assign`) is a member of the program's job as well,
// since this job then nests inside it. `terminate` ends every member at once; destroying the
// object does the same to members still running, unless `release` came first: then they run on,
// and end with the program.
class TreeJob {
public:
    TreeJob();
    HANDLE get() const { return job_.get(); }
    explicit operator bool() const { return bool(job_); }
    void assign(HANDLE process) const;
    void terminate(unsigned exitCode) const;
    void release() const;  // drops the kill-on-close limit of this job (the program's job keeps its own)

private:
    UniqueHandle job_;
};

}  // namespace tarvok
