/*
 * One helper makes both kinds of job: the process-wide one, created on first use, and the one each
 * TreeJob owns. JobStartList gathers job handles into an attribute list for process creation,
 * while the assign functions act on a process that already exists. Failures surface only as null
 * handles or a null list.
 */
#include "base/child_job_windows.h"

namespace tarvok {

namespace {

UniqueHandle createKillOnCloseJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // A job without the limit would not end its members, so it is discarded and the caller gets an
    // empty handle.
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof(info))) job.reset();
    return job;
}

}  // namespace

HANDLE pluginJob() {
    // One thread creates it; the others wait. Never closed: the process's end closes it (see the header).
    static const HANDLE job = createKillOnCloseJob().release();
    return job;
}

void pluginJobAssign(HANDLE process) {
    HANDLE job = pluginJob();
    if (!job || !process) return;
    const DWORD pid = GetProcessId(process);
    if (!pid) return;
    // Assignment needs both these rights, which the caller's handle may lack.
    UniqueHandle opened(OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, pid));
    if (!opened) return;
    AssignProcessToJobObject(job, opened.get());  // already a member (or gone): nothing to do
}

JobStartList::JobStartList(std::vector<HANDLE> extraJobs, std::vector<HANDLE> inherit) : inherit_(std::move(inherit)) {
    if (HANDLE job = pluginJob()) jobs_.push_back(job);
    for (HANDLE j : extraJobs)
        if (j) jobs_.push_back(j);
    // Counts attributes, not handles: two jobs and no inherit list make 1.
    const DWORD count = (jobs_.empty() ? 0 : 1) + (inherit_.empty() ? 0 : 1);
    if (count == 0) return;
    SIZE_T size = 0;
    // This call without a buffer only reports the size needed.
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    buf_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!size || !InitializeProcThreadAttributeList(list_, count, 0, &size)) {
        // Keeps the destructor from deleting a list that was never initialised.
        list_ = nullptr;
        return;
    }
    ok_ = true;
    // The list stores pointers to these arrays, not copies, so this object must outlive the
    // process creation that uses it. If an update fails, get() hides the list but the destructor
    // still deletes it.
    if (!jobs_.empty())
        ok_ = UpdateProcThreadAttribute(list_, 0, 0x2000D /* PROC_THREAD_ATTRIBUTE_JOB_LIST */, jobs_.data(),
                                        jobs_.size() * sizeof(HANDLE), nullptr, nullptr);
    if (ok_ && !inherit_.empty())
        ok_ = UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit_.data(),
                                        inherit_.size() * sizeof(HANDLE), nullptr, nullptr);
}

JobStartList::~JobStartList() {
    if (list_) DeleteProcThreadAttributeList(list_);
}

TreeJob::TreeJob() : job_(createKillOnCloseJob()) {}

void TreeJob::assign(HANDLE process) const {
    if (job_ && process) AssignProcessToJobObject(job_.get(), process);
}

void TreeJob::terminate(unsigned exitCode) const {
    if (job_) TerminateJobObject(job_.get(), exitCode);
}

void TreeJob::release() const {
    if (!job_) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};  // no limit at all
    // The zeroed limits replace the earlier ones, so closing job_ afterwards leaves its members
    // running.
    SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &info, sizeof(info));
}

}  // namespace tarvok
