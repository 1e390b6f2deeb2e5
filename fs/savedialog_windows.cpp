/*
 * Asks the user where to save, and turns to a second dialog when the first gives neither a path
 * nor a cancellation. Each dialog runs on a fresh thread while the caller waits, and its
 * SaveDialogAnswer is turned by SaveTextFileAsVia into a path, an empty string or an error. The
 * shell dialog is built by createAndSetUp inside guardedCall and then owned by a ComPtr on that
 * thread. prepareShellSaveDialog takes the same road but reads the name back instead of showing
 * the window.
 */
#include "fs/savedialog_windows.h"

#include <commdlg.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/text.h"

namespace tarvok {

namespace {

constexpr wchar_t kTitle[] = L"另存为";
const COMDLG_FILTERSPEC kTypes[] = {{L"文本文件 (*.txt)", L"*.txt"}, {L"所有文件 (*.*)", L"*.*"}};


Error hrError(const char* what, HRESULT hr) { return Error(fmt::format("{} hr={:08X}", what, uint32_t(hr))); }

// Runs inside the guarded call: the dialog object and its set-up. The shell's dialog code and what
// it loads are not ours; a fault here costs this dialog, not the program.
struct DialogSetUp {
    // Borrowed from makeDialog's `name`, which must outlive the guarded call.
    const wchar_t* name;
    // Stays null unless the whole set-up succeeds; then it carries one reference for makeDialog to
    // take over.
    IFileSaveDialog* dialog;
};
uint32_t createAndSetUp(DialogSetUp* s) {
    ComPtr<IFileSaveDialog> d;
    HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(d.put()));
    if (FAILED(hr)) return uint32_t(hr);
    FILEOPENDIALOGOPTIONS opts = 0;
    // Added to the options the dialog already has. FOS_FORCEFILESYSTEM limits the choice to items
    // with a file system path, which shellDialog asks for afterwards.
    if (SUCCEEDED(d->GetOptions(&opts))) d->SetOptions(opts | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM);
    d->SetTitle(kTitle);
    // The 2 is the length of kTypes and must change with it.
    d->SetFileTypes(2, kTypes);
    hr = d->SetFileName(s->name);
    if (FAILED(hr)) return uint32_t(hr);
    s->dialog = d.detach();
    return S_OK;
}

Result<ComPtr<IFileSaveDialog>> makeDialog(const std::wstring& name) {
    DialogSetUp s{name.c_str(), nullptr};
    uint32_t hr = guardedCall(&createAndSetUp, &s);
    // The fault marker shares the return value with the HRESULTs, so it is tested first to get its
    // own message.
    if (hr == kGuardedFault) return fail("保存对话框出错");
    if (FAILED(HRESULT(hr))) return fail(hrError("FileSaveDialog", HRESULT(hr)));
    return ComPtr<IFileSaveDialog>::attach(s.dialog);
}

// The dialogs run on a thread of their own in a single-threaded apartment, whatever the apartment
// of the page call's task.
SaveDialogAnswer onDialogThread(const std::function<SaveDialogAnswer()>& fn) {
    SaveDialogAnswer answer;
    std::thread t([&] {
        // Constructed before fn runs, so it outlives the COM pointers that fn holds as locals; fn
        // must not let one escape.
        ComApartment apartment;
        if (!apartment.ok()) {
            answer = {SaveDialogAnswer::Failed, {}, Error("CoInitializeEx 失败")};
            return;
        }
        answer = fn();
    });
    // The join is what lets the thread write `answer` and use the caller's variables by reference
    // without a lock.
    t.join();
    return answer;
}

SaveDialogAnswer shellDialog(const std::string& suggested) {
    return onDialogThread([&]() -> SaveDialogAnswer {
        auto d = makeDialog(toWide(suggested));
        if (!d) return {SaveDialogAnswer::Failed, {}, d.error()};
        // Shown unguarded: the guard serialises every guarded call of the process, and a modal
        // dialog would hold it for as long as it is open.
        HRESULT hr = (*d)->Show(nullptr);
        // Cancelling arrives as a failed HRESULT. Tested after FAILED it would count as a failure,
        // and the user would be asked again by the classic dialog.
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {SaveDialogAnswer::Cancelled, {}, {}};
        if (FAILED(hr)) return {SaveDialogAnswer::Failed, {}, hrError("Show", hr)};
        ComPtr<IShellItem> item;
        hr = (*d)->GetResult(item.put());
        if (FAILED(hr) || !item) return {SaveDialogAnswer::Failed, {}, hrError("GetResult", hr)};
        PWSTR name = nullptr;
        hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
        if (FAILED(hr) || !name) return {SaveDialogAnswer::Failed, {}, hrError("GetDisplayName", hr)};
        std::string path = toUtf8(name);
        CoTaskMemFree(name);
        return {SaveDialogAnswer::Chosen, std::move(path), {}};
    });
}

SaveDialogAnswer classicDialog(const std::string& suggested) {
    return onDialogThread([&]() -> SaveDialogAnswer {
        std::wstring name = toWide(suggested);
        std::vector<wchar_t> buffer(32768, L'\0');
        // The buffer carries the suggestion in and the chosen path out. A name of 40000 characters
        // is cut to 32767, leaving the last element as the terminating null.
        if (name.size() >= buffer.size()) name.resize(buffer.size() - 1);
        std::copy(name.begin(), name.end(), buffer.begin());
        // Pairs of label and pattern, each ended by a null; the literal's own final null ends the
        // list.
        static const wchar_t kFilter[] = L"文本文件 (*.txt)\0*.txt\0所有文件 (*.*)\0*.*\0";
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = kFilter;
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = DWORD(buffer.size());
        ofn.lpstrTitle = kTitle;
        ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
        if (GetSaveFileNameW(&ofn)) return {SaveDialogAnswer::Chosen, toUtf8(buffer.data()), {}};
        // GetSaveFileNameW returns false both for a cancel and for an error; an extended code of 0
        // means the user cancelled.
        DWORD code = CommDlgExtendedError();
        if (code == 0) return {SaveDialogAnswer::Cancelled, {}, {}};
        return {SaveDialogAnswer::Failed, {}, Error(fmt::format("GetSaveFileNameW 错误 0x{:X}", code))};
    });
}

}  // namespace

SaveDialogs systemSaveDialogs() { return {&shellDialog, &classicDialog}; }

Result<std::string> SaveTextFileAs(const std::string& suggested) { return SaveTextFileAsVia(systemSaveDialogs(), suggested); }

Result<std::string> SaveTextFileAsVia(const SaveDialogs& d, const std::string& suggested) {
    std::string name = trim(suggested).empty() ? std::string("未命名.txt") : suggested;
    SaveDialogAnswer a = d.shell(name);
    // A chosen answer with an empty path is not returned, since "" means cancelled to the caller;
    // it leads to the classic dialog.
    if (a.kind == SaveDialogAnswer::Chosen && !a.path.empty()) return a.path;
    if (a.kind == SaveDialogAnswer::Cancelled) return std::string();
    // The shell's dialog could not be shown: the classic one asks instead.
    a = d.classic(name);
    if (a.kind == SaveDialogAnswer::Chosen && !a.path.empty()) return a.path;
    if (a.kind == SaveDialogAnswer::Cancelled) return std::string();
    return fail(Error::wrap("另存为对话框不可用: " + a.error.message(), a.error));
}

Result<std::string> prepareShellSaveDialog(const std::string& suggested) {
    // The result leaves through this variable, not the returned answer. The initial error remains
    // when the apartment fails and the lambda never runs.
    Result<std::string> out = fail("未运行");
    SaveDialogAnswer a = onDialogThread([&]() -> SaveDialogAnswer {
        auto d = makeDialog(toWide(suggested));
        if (!d) {
            out = fail(d.error());
            return {};
        }
        PWSTR name = nullptr;
        HRESULT hr = (*d)->GetFileName(&name);
        if (FAILED(hr) || !name) {
            out = fail(hrError("GetFileName", hr));
            return {};
        }
        out = toUtf8(name);
        CoTaskMemFree(name);
        return {};
    });
    (void)a;
    return out;
}

}  // namespace tarvok
