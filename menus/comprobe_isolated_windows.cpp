#include "menus/comprobe_isolated_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/child_job_windows.h"
#include "base/child_run_windows.h"
#include "base/console.h"
#include "base/diag_windows.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/process_information_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "menus/comattrib_windows.h"
#include "menus/menu_labels.h"
#include "menus/owner_window_windows.h"
#include "shell/shell_windows.h"

namespace tarvok {

// ---- records ------------------------------------------------------------------------------

void to_json(nlohmann::json& j, const ComProbeItem& item) {
    j = nlohmann::json::object();
    j["label"] = item.label;
    j["clsid"] = item.clsid;
    j["cmdId"] = item.cmdId;
    if (!item.icon.empty()) j["icon"] = item.icon;
    if (item.flat) j["flat"] = true;
    if (!item.children.empty()) j["children"] = item.children;
}

void from_json(const nlohmann::json& j, ComProbeItem& item) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "项目不是对象", &j);
    item.label = j.value("label", std::string());
    item.clsid = j.value("clsid", std::string());
    item.cmdId = j.value("cmdId", uint32_t(0));
    item.icon = j.value("icon", std::string());
    item.flat = j.value("flat", false);
    item.children.clear();
    if (auto it = j.find("children"); it != j.end() && !it->is_null()) item.children = it->get<std::vector<ComProbeItem>>();
}

std::string comProbeRequestJson(const ComProbeRequest& req) {
    nlohmann::ordered_json j;
    j["mode"] = req.mode;
    j["classes"] = req.classes ? nlohmann::ordered_json(*req.classes) : nlohmann::ordered_json(nullptr);
    j["path"] = req.path;
    j["clsid"] = req.clsid;
    j["idx"] = req.idx;
    if (!req.labels.empty()) j["labels"] = req.labels;
    if (req.ownerHwnd != 0) j["ownerHwnd"] = req.ownerHwnd;
    return j.dump();
}

std::string encodeComProbeRequest(const ComProbeRequest& req) { return encodeBase64(comProbeRequestJson(req)); }

namespace {

// Decodes a request of the expected form; nothing for anything else.
std::optional<ComProbeRequest> decodeRequest(const std::string& arg) {
    auto bytes = decodeBase64(arg);
    if (!bytes) return std::nullopt;
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        ComProbeRequest r;
        r.mode = j.at("mode").get<std::string>();
        if (auto it = j.find("classes"); it != j.end() && !it->is_null()) r.classes = it->get<std::vector<std::string>>();
        if (auto it = j.find("path"); it != j.end() && !it->is_null()) r.path = it->get<std::string>();
        if (auto it = j.find("clsid"); it != j.end() && !it->is_null()) r.clsid = it->get<std::string>();
        if (auto it = j.find("idx"); it != j.end() && !it->is_null()) r.idx = it->get<int64_t>();
        if (auto it = j.find("labels"); it != j.end() && !it->is_null()) r.labels = it->get<std::vector<std::string>>();
        if (auto it = j.find("ownerHwnd"); it != j.end() && !it->is_null()) r.ownerHwnd = it->get<uint64_t>();
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- starting a child ---------------------------------------------------------------------

struct ChildRun {
    bool started = false;
    Error startError;
    bool timedOut = false;
    DWORD exitCode = 0;
    std::string out, err;
};

void drain(HANDLE pipe, std::string& into) {
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof(buf), &n, nullptr) && n > 0) into.append(buf, n);
}

// The argument that makes a child read its request, one line of the same Base64 text, from its
// standard input: a child started ahead of its request. Never a Base64 text itself.
constexpr char kRequestOnInput[] = "-";

// A started child with our ends of its pipes; `input` only for a child that reads its request.
struct ProbeProcess {
    std::string exe;
    UniqueHandle process;
    UniqueFile input, out, err;
};

// Starts the program with "--comprobe" and `argument`, hidden and without a console, inside the
// kill-on-close job, its output streams (and, with `withInput`, its input) on pipes.
Result<ProbeProcess> startProbeProcess(const std::string& exe, const std::string& argument, bool withInput) {
    std::wstring cmd = toWide(buildCommandLine({exe, "--comprobe", argument}));
    std::wstring workDir = toWide(parentDir(exe));

    // Pipe creation, the start and closing our copies of the child's ends happen under the one
    // start lock of the program's piped children, so that no other child started meanwhile
    // inherits these ends (it would keep the pipes open, and this child's output unfinished, for
    // as long as it lives).
    std::lock_guard startLock(childStartMutex());
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    ProbeProcess p;
    p.exe = exe;
    UniqueFile outWrite, errWrite, inRead;
    if (!CreatePipe(p.out.put(), outWrite.put(), &sa, 0) || !CreatePipe(p.err.put(), errWrite.put(), &sa, 0) ||
        (withInput && !CreatePipe(inRead.put(), p.input.put(), &sa, 0)))
        return fail(lastError("创建管道失败"));
    for (HANDLE ours : {p.out.get(), p.err.get(), p.input.get()})
        if (ours != INVALID_HANDLE_VALUE) SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOEXW six = {};
    STARTUPINFOW& si = six.StartupInfo;
    si.cb = sizeof(six);
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = withInput ? inRead.get() : nullptr;
    si.hStdOutput = outWrite.get();
    si.hStdError = errWrite.get();
    // The child is created inside the program's kill-on-close job, not only put into it afterwards:
    // a child still starting up when this process ends is ended with it. It inherits only its own
    // pipe ends.
    std::vector<HANDLE> inherit{outWrite.get(), errWrite.get()};
    if (withInput) inherit.push_back(inRead.get());
    JobStartList attrs({}, inherit);
    if (attrs.get()) six.lpAttributeList = attrs.get();
    else si.cb = sizeof(STARTUPINFOW);
    PROCESS_INFORMATION pi = {};
    // Not created suspended: a suspended child whose parent ends before resuming it would wait
    // forever wherever the job does not end it. The child watches its parent itself (see
    // watchParent), so the short time before it joins the job costs nothing.
    if (!CreateProcessW(toWide(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (attrs.get() ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &si, &pi))
        return fail(lastError("启动 COM 子进程失败"));
    p.process = std::move(adoptProcessInformation(pi).process);
    pluginJobAssign(p.process.get());
    return p;
}

bool stillRunning(const ProbeProcess& p) { return WaitForSingleObject(p.process.get(), 0) == WAIT_TIMEOUT; }

// One listing child kept started ahead of its request, so that a right-click on a file type not
// yet cached does not wait for a process start. It is started when a listing asks for it and
// again whenever one is taken (a child serves one request and ends: a hung or crashed one costs
// only itself), and ended when it has waited kWarmIdle unused. It is in the kill-on-close job
// like every probe child and watches this process, so it never outlives it. One keeper thread
// starts and ends it; the thread shares this state and ends once its probe owner is gone.
constexpr std::chrono::seconds kWarmIdle{60};

}  // namespace

class IsolatedComProbe::Ahead {
public:
    explicit Ahead(std::string program) : program_(std::move(program)) {}

    // Asks for a ready child (started on the keeper thread; nothing waits for it).
    void prepare(const std::shared_ptr<Ahead>& self) {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        wanted_ = true;
        ensureKeeper(self);
        cv_.notify_all();
    }

    // The ready child, when one is there and still running; a replacement is asked for either way.
    std::optional<ProbeProcess> take(const std::shared_ptr<Ahead>& self) {
        std::optional<ProbeProcess> taken;
        {
            std::lock_guard lock(mu_);
            if (ready_ && stillRunning(*ready_)) {
                taken.emplace(std::move(*ready_));
                ready_.reset();
            }
            discardLocked();
            if (!stopping_) {
                wanted_ = true;
                ensureKeeper(self);
                cv_.notify_all();
            }
        }
        return taken;
    }

    // The owner is gone: the ready child is ended and the keeper ends.
    void stop() {
        std::lock_guard lock(mu_);
        stopping_ = true;
        discardLocked();
        cv_.notify_all();
    }

private:
    void ensureKeeper(const std::shared_ptr<Ahead>& self) {
        if (keeper_) return;
        keeper_ = true;
        runOnOwnThread([self] { self->keep(); });
    }

    void discardLocked() {
        if (!ready_) return;
        TerminateProcess(ready_->process.get(), 0);
        ready_.reset();
    }

    void keep() {
        std::unique_lock lock(mu_);
        while (!stopping_) {
            if (wanted_ && !ready_) {
                lock.unlock();
                auto started = startProbeProcess(program_, kRequestOnInput, true);
                lock.lock();
                if (!started) {
                    wanted_ = false;  // the next request starts its own child (and reports) and asks again
                    continue;
                }
                ready_.emplace(std::move(*started));
                readySince_ = std::chrono::steady_clock::now();
                if (stopping_) discardLocked();
                continue;
            }
            if (ready_) {
                const auto idleEnd = readySince_ + kWarmIdle;
                if (cv_.wait_until(lock, idleEnd) == std::cv_status::timeout && ready_ &&
                    std::chrono::steady_clock::now() >= readySince_ + kWarmIdle) {
                    discardLocked();
                    wanted_ = false;
                }
                continue;
            }
            cv_.wait(lock);
        }
    }

    const std::string program_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<ProbeProcess> ready_;
    std::chrono::steady_clock::time_point readySince_;
    bool wanted_ = false;
    bool keeper_ = false;
    bool stopping_ = false;
};

namespace {

// Collects both output streams in memory and waits up to `limit` (none: without limit) from now;
// a child past its limit is killed.
ChildRun finishProbeChild(ProbeProcess& p, std::optional<std::chrono::milliseconds> limit) {
    ChildRun run;
    run.started = true;
    std::thread readOut([&] { drain(p.out.get(), run.out); });
    std::thread readErr([&] { drain(p.err.get(), run.err); });
    const DWORD wait = limit ? DWORD(limit->count()) : INFINITE;
    if (WaitForSingleObject(p.process.get(), wait) == WAIT_TIMEOUT) {
        run.timedOut = true;
        TerminateProcess(p.process.get(), 1);
        WaitForSingleObject(p.process.get(), INFINITE);
    }
    readOut.join();
    readErr.join();
    GetExitCodeProcess(p.process.get(), &run.exitCode);
    return run;
}

// Hands a ready child its request: one line on its standard input, which is then closed.
bool sendRequest(ProbeProcess& p, const std::string& encoded) {
    const std::string line = encoded + "\n";
    size_t off = 0;
    while (off < line.size()) {
        DWORD put = 0;
        if (!WriteFile(p.input.get(), line.data() + off, DWORD(line.size() - off), &put, nullptr) || put == 0) return false;
        off += put;
    }
    p.input.reset();
    return true;
}

// Runs one request in a child and waits up to `limit` (none: without limit). A listing goes to
// the ready child when there is one (its limit counts from the request); otherwise, and for
// running an item (a fresh child, started by the program the user just used, may bring its
// windows to the front), a child is started with the request on its command line.
// Runs one request in a child of `program` and waits up to `limit` (none: without limit). A
// listing goes to the ready child when there is one (its limit counts from the request);
// otherwise, and for running an item (a fresh child, started by the program the user just used,
// may bring its windows to the front), a child is started with the request on its command line.
ChildRun runProbeChild(const std::string& program, const std::shared_ptr<IsolatedComProbe::Ahead>& ahead,
                       const ComProbeRequest& req, std::optional<std::chrono::milliseconds> limit) {
    const std::string encoded = encodeComProbeRequest(req);
    if (req.mode == "enum") {
        if (auto warm = ahead->take(ahead)) {
            if (sendRequest(*warm, encoded)) return finishProbeChild(*warm, limit);
            TerminateProcess(warm->process.get(), 1);  // ended before its request: start one below
        }
    }
    auto started = startProbeProcess(program, encoded, false);
    if (!started) {
        ChildRun run;
        run.startError = started.error();
        return run;
    }
    return finishProbeChild(*started, limit);
}

std::string exitText(const ChildRun& run) { return fmt::sprintf("退出码 0x%08X", unsigned(run.exitCode)); }

}  // namespace

IsolatedComProbe::IsolatedComProbe(std::string program, std::function<HWND()> mainWindow)
    : program_(std::move(program)), mainWindow_(std::move(mainWindow)), ahead_(std::make_shared<Ahead>(program_)) {}

IsolatedComProbe::~IsolatedComProbe() { ahead_->stop(); }

std::string comProbeStderrTail(std::string_view err) {
    std::string_view t = trimView(err);
    if (t.size() <= 2000) return std::string(t);
    std::string_view tail = t.substr(t.size() - 2000);
    for (int i = 0; i < 3 && !tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80; ++i)
        tail.remove_prefix(1);
    return "…" + std::string(tail);
}

void IsolatedComProbe::prepare() { ahead_->prepare(ahead_); }

Result<std::vector<ComProbeItem>> IsolatedComProbe::list(const std::vector<std::string>& classes,
                                                         const std::string& path) {
    if (classes.empty() || path.empty()) return fail("参数为空");
    ComProbeRequest req;
    req.mode = "enum";
    req.classes = classes;
    req.path = path;
    ChildRun run = runProbeChild(program_, ahead_, req, kComProbeLimit);
    if (!run.started) return fail(run.startError);
    if (run.timedOut) return fail("COM 枚举子进程超时（第三方处理器卡住，已隔离）");
    if (run.exitCode != 0) {
        if (!trimView(run.err).empty()) cmdDiag("  [comprobe] 子进程 stderr 尾部: " + comProbeStderrTail(run.err));
        return fail("COM 枚举子进程异常退出（第三方处理器崩溃，已隔离）: " + exitText(run));
    }
    const std::string out = trim(run.out);
    if (out.empty()) {
        std::string line = "  [comprobe] 子进程无输出";
        if (!trimView(run.err).empty()) line += "，stderr 尾部: " + comProbeStderrTail(run.err);
        cmdDiag(line);
        return fail("COM 枚举子进程无输出");
    }
    try {
        return nlohmann::json::parse(out).get<std::vector<ComProbeItem>>();
    } catch (const std::exception& e) {
        return fail(std::string("COM 枚举子进程输出无法解析: ") + e.what());
    }
}

Status IsolatedComProbe::invoke(const std::string& clsid, const std::string& path, int64_t idx,
                                const std::vector<std::string>& labels) {
    if (trimView(path).empty()) return fail("路径为空");
    ComProbeRequest req;
    req.mode = "invoke";
    req.clsid = clsid;
    req.path = path;
    req.idx = idx;
    req.labels = labels;
    req.ownerHwnd = mainWindow_ ? reinterpret_cast<uintptr_t>(mainWindow_()) : uintptr_t(0);
    ChildRun run = runProbeChild(program_, ahead_, req, std::nullopt);
    if (!run.started) return fail(run.startError);
    if (run.exitCode == 0) return {};
    std::string err = trim(run.err);
    if (!err.empty()) return fail(std::move(err));
    return fail("系统菜单项执行失败（处理器子进程异常退出）: " + exitText(run));
}

// ---- the child ----------------------------------------------------------------------------

namespace {

ComProbeItem toProbeItem(const SysMenuItem& item) {
    ComProbeItem out;
    out.label = item.label;
    out.clsid = item.clsid;
    out.cmdId = item.cmdId;
    out.icon = item.icon;
    out.flat = item.flat;
    for (const auto& c : item.children)
        if (!c.label.empty()) out.children.push_back(toProbeItem(c));
    return out;
}

std::string labelsText(const std::vector<std::string>& labels) {
    std::string s = "[";
    for (size_t i = 0; i < labels.size(); ++i) s += (i ? " " : "") + labels[i];
    return s + "]";
}

// Runs a command of a filled menu by its offset; the results as the invoke answers them.
Status invokeByOffset(void* cm, uint32_t offset, HWND owner) {
    CMINVOKECOMMANDINFO ici = {};
    ici.cbSize = sizeof(ici);  // 56 bytes on x64
    ici.fMask = 0;
    ici.hwnd = owner;
    ici.lpVerb = MAKEINTRESOURCEA(offset);
    ici.nShow = SW_SHOWNORMAL;
    const uint32_t hr = guardedCall(comSlot(cm, 4), cm, &ici);
    if (hr == kGuardedFault) return fail("系统菜单项执行异常（受限环境）");
    if (hr == 0 || hr == 1) return {};
    return fail(fmt::sprintf("InvokeCommand 失败 (hr=0x%08X)", hr));
}

}  // namespace

std::pair<uint32_t, bool> locateMenuCmdIDByLabels(void* handler, HMENU menu, const std::vector<std::string>& labels,
                                                  uint32_t first) {
    HMENU current = menu;
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string want = stripMenuAccel(labels[i]);
        const int count = current ? GetMenuItemCount(current) : -1;
        if (count < 1) return {0, false};
        bool taken = false;
        int takenAt = -1;
        MENUITEMINFOW found = {};
        for (int pos = 0; pos < count && !taken; ++pos) {
            MENUITEMINFOW mi = {};
            mi.cbSize = 80;
            mi.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE;
            if (!GetMenuItemInfoW(current, UINT(pos), TRUE, &mi)) continue;
            if (mi.fType & MFT_SEPARATOR) continue;
            if (stripMenuAccel(comMenuLabelAt(handler, current, pos, mi.wID, first)) == want) {
                found = mi;
                taken = true;
                takenAt = pos;
            }
        }
        if (!taken) return {0, false};
        if (i + 1 == labels.size()) return {found.wID, found.wID != 0};
        // A submenu item needs no identifier of its own; a lazily filled one is filled first.
        if (!found.hSubMenu) return {0, false};
        comFillLazySubMenu(handler, found.hSubMenu, takenAt);
        current = found.hSubMenu;
    }
    return {0, false};
}

Status invokeFlatComMenuItem(const std::string& path, int64_t idx, const std::vector<std::string>& labels, HWND owner) {
    if (idx <= 0 && labels.empty()) return fail("系统菜单项已失效，请重试");
    const ShellApartment apartment;
    UniqueMenu menu;  // destroyed after the handler is released
    const ShellPtr<void> cm(probeSystemContextMenu(path));
    if (!cm) return fail("系统菜单不可用");
    menu.reset(CreatePopupMenu());
    if (!menu.get()) return fail("系统菜单不可用");
    const uint32_t qhr = guardedCall(comSlot(cm.get(), 3), cm.get(), menu.get(), uintptr_t(0), uintptr_t(0),
                                     uintptr_t(0x7fff), uintptr_t(CMF_NORMAL));
    if (qhr == kGuardedFault) return fail("系统菜单项执行异常（受限环境）");
    if (!labels.empty()) {
        auto [id, found] = locateMenuCmdIDByLabels(cm.get(), menu.get(), labels, 0);
        if (found) {
            cmdDiag(fmt::sprintf("[invoke] 标签定位命中 %s → wID=%d（缓存 cmdID=%d）", labelsText(labels), int(id), idx));
            idx = id;
        } else {
            // The menu changed since it was shown: the cached identifier may now name another item.
            cmdDiag(fmt::sprintf("[invoke] 标签定位未命中 %s，不按缓存 cmdID=%d 执行", labelsText(labels), idx));
            return fail("系统菜单项已失效，请重试");
        }
    }
    if (idx < 1 || idx > 32766) return fail("系统菜单项已失效，请重试");
    return invokeByOffset(cm.get(), uint32_t(idx), owner ? owner : ownerWindowOf({}));
}

Status invokeHandlerMenuItemInChild(const std::string& clsid, const std::string& path, int64_t idx,
                                    const std::vector<std::string>& labels) {
    CLSID id{};
    std::string braced = trim(clsid);
    if (!braced.empty() && braced.front() != '{') braced = "{" + braced + "}";
    if (braced.empty() || CLSIDFromString(toWide(braced).c_str(), &id) != S_OK) return fail("处理器 CLSID 无效");
    const ShellApartment apartment;
    UniqueMenu menu;  // destroyed after the handler is released
    ShellPtr<void> cm;
    const HRESULT chr = CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu, cm.put());
    if (chr != S_OK || !cm) return fail(fmt::sprintf("处理器加载失败 (hr=0x%08X)", unsigned(chr)));
    if (!path.empty()) initComHandler(cm.get(), path);
    menu.reset(CreatePopupMenu());
    if (menu.get())
        guardedCall(comSlot(cm.get(), 3), cm.get(), menu.get(), uintptr_t(0), uintptr_t(1), uintptr_t(0x7fff), uintptr_t(0));
    if (!labels.empty()) {
        auto [found_id, found] = locateMenuCmdIDByLabels(cm.get(), menu.get(), labels, 1);
        if (found) {
            cmdDiag(fmt::sprintf("[invoke] 处理器 %s 标签定位命中 %s → wID=%d（缓存 idx=%d）", clsid, labelsText(labels),
                                 int(found_id), idx));
            idx = found_id;
        } else {
            cmdDiag(fmt::sprintf("[invoke] 处理器 %s 标签定位未命中 %s，不按缓存 idx=%d 执行", clsid, labelsText(labels), idx));
            return fail("系统菜单项已失效，请重试");
        }
    }
    if (idx < 1 || idx > 32766 || !menu.get() || GetMenuItemCount(menu.get()) < 1)
        return fail("系统菜单项已失效，请重试");
    return invokeByOffset(cm.get(), uint32_t(idx - 1), nullptr);
}

// The process that started this one, opened for waiting; none when it is gone already (or a
// later process took over its number, which is told by its younger start time).
UniqueHandle openParentProcess() {
    using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query) return UniqueHandle();
    struct {
        LONG exitStatus;
        void* peb;
        ULONG_PTR affinity;
        LONG basePriority;
        ULONG_PTR uniqueId;
        ULONG_PTR parentId;
    } info = {};
    if (query(GetCurrentProcess(), 0 /* basic information */, &info, sizeof(info), nullptr) != 0) return UniqueHandle();
    UniqueHandle parent(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(info.parentId)));
    if (!parent) return UniqueHandle();
    FILETIME parentStart, ownStart, a, b, c;
    if (GetProcessTimes(parent.get(), &parentStart, &a, &b, &c) && GetProcessTimes(GetCurrentProcess(), &ownStart, &a, &b, &c) &&
        CompareFileTime(&parentStart, &ownStart) > 0)
        return UniqueHandle();
    return parent;
}

// A child never outlives the program that asked it: it ends when its parent ends (nobody reads
// its answer any more). The end is forced (TerminateProcess): a hung handler may hold the loader
// lock that a normal exit needs.
void watchParent() {
    UniqueHandle parent = openParentProcess();
    if (!parent) TerminateProcess(GetCurrentProcess(), 3);
    runOnOwnThread([parent = std::move(parent)]() mutable {
        WaitForSingleObject(parent.get(), INFINITE);
        TerminateProcess(GetCurrentProcess(), 3);
    });
}

// A listing child also ends shortly after the parent's own limit, so a hung handler cannot keep
// it alive even where the parent's job does not end it.
void endAfter(std::chrono::milliseconds limit) {
    runOnOwnThread([limit] {
        Sleep(DWORD(limit.count()));
        TerminateProcess(GetCurrentProcess(), 4);
    });
}

// The request line of a child started ahead of its request: standard input up to its first line
// break or its end, at most 1 MiB (a longer one is no request).
std::string readRequestLine() {
    constexpr size_t kMax = 1 << 20;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char buf[4096];
    DWORD n = 0;
    while (line.size() <= kMax && ReadFile(in, buf, sizeof(buf), &n, nullptr) && n > 0) {
        line.append(buf, n);
        if (const size_t end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            break;
        }
    }
    if (line.size() > kMax) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int runComProbeChild(const std::string& argument) {
    std::optional<ComProbeRequest> req;
    std::optional<ShellApartment> apartment;  // the child's, for its whole run
    if (argument == kRequestOnInput) {
        // Started ahead: everything a request needs first is set up while it waits.
        watchParent();
        apartment.emplace();
        req = decodeRequest(readRequestLine());
        if (!req) return 2;
    } else {
        req = decodeRequest(argument);
        if (!req) return 2;
        watchParent();
        apartment.emplace();
    }
    if (req->mode == "enum") {
        endAfter(kComProbeLimit + std::chrono::seconds(2));
        const std::vector<std::string> classes = req->classes.value_or(std::vector<std::string>{});
        nlohmann::json items = nlohmann::json::array();
        try {
            auto flat = enumFlatComMenuItems(req->path);
            std::vector<SysMenuItem> kept;
            if (!flat.empty()) kept = attributeFlatMenuItems(flat, req->path, classes);
            for (const auto& item : kept)
                if (!item.label.empty()) items.push_back(toProbeItem(item));
            // Only the system's own items (all of which attribution drops), or none at all: every
            // registered handler of the classes is asked on its own.
            if (kept.empty()) {
                for (const auto& cls : classes) {
                    try {
                        collectComHandlers(
                            cls,
                            [&](SysMenuItem item) {
                                if (!item.label.empty()) items.push_back(toProbeItem(item));
                            },
                            req->path);
                    } catch (const std::exception& e) {
                        cmdDiag(fmt::sprintf("[comprobe] collect panic class=%s path=%s: %s\n", cls, req->path, e.what()));
                    }
                }
            }
        } catch (const std::exception& e) {
            cmdDiag(fmt::sprintf("[comprobe] enum panic path=%s: %s\n", req->path, e.what()));
        }
        std::string text;
        try {
            text = items.dump();
        } catch (const std::exception&) {
            return 1;
        }
        writeStdout(text + "\n");
        return 0;
    }
    if (req->mode == "invoke") {
        // The window of the program that asked owns what the item opens.
        const HWND owner = reinterpret_cast<HWND>(uintptr_t(req->ownerHwnd));
        Status s = trimView(req->clsid).empty() ? invokeFlatComMenuItem(req->path, req->idx, req->labels, owner)
                                                : invokeHandlerMenuItemInChild(req->clsid, req->path, req->idx, req->labels);
        if (!s) {
            writeStderr(s.error().message() + "\n");
            return 1;
        }
        return 0;
    }
    return 2;
}


}  // namespace tarvok
