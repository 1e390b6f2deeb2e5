// The platform's file dialogs. Each dialog runs on a single-threaded apartment of its own, so a
// page call's thread (whatever its apartment) only waits for the answer.
#include <winsock2.h>
#include <windows.h>
#include <shobjidl.h>

#include <thread>

#include "app/pick_dialogs.h"
#include "base/handles.h"
#include "base/text.h"

namespace tarvok {

namespace {

Error hrError(const char* what, HRESULT hr) {
    return Error(std::string(what) + ": " + win32Message(static_cast<unsigned long>(hr)));
}

Result<std::string> itemPath(IShellItem* item) {
    PWSTR p = nullptr;
    // Asks for a file system path, which fails for items that have none, such as virtual folders.
    // On success the string belongs to this function and must go back through CoTaskMemFree once
    // it has been converted.
    HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &p);
    if (FAILED(hr)) return fail(hrError("无法取得所选项目的路径", hr));
    std::string out = toUtf8(p);
    CoTaskMemFree(p);
    return out;
}

Result<std::vector<std::string>> runDialog(const PickRequest& request) {
    // Declared before every COM pointer in this function, so it is destroyed last, after they have
    // released their objects.
    ComApartment apartment;
    if (!apartment.ok()) return fail("COM 初始化失败");
    const bool save = request.kind == PickKind::Save;
    ComPtr<IFileDialog> dialog;
    HRESULT hr = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  save ? IID_IFileSaveDialog : IID_IFileOpenDialog, dialog.putVoid());
    if (FAILED(hr)) return fail(hrError("无法创建文件对话框", hr));

    FILEOPENDIALOGOPTIONS options = 0;
    // The dialog's default options are read first and added to, so they are not lost when the
    // options are set again.
    dialog->GetOptions(&options);
    // The current directory belongs to the whole process, so the dialog must not leave it changed
    // for the other threads.
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (request.kind == PickKind::Folder) options |= FOS_PICKFOLDERS;
    if (request.kind == PickKind::Files) options |= FOS_ALLOWMULTISELECT;
    if (request.kind == PickKind::File || request.kind == PickKind::Files) options |= FOS_FILEMUSTEXIST;
    if (save) options |= FOS_OVERWRITEPROMPT;
    dialog->SetOptions(options);

    std::wstring title = toWide(request.title);
    dialog->SetTitle(title.c_str());
    std::vector<std::wstring> texts;
    // The filter specs hold raw pointers into these strings. Without the reserve, a growing vector
    // would move them, and a short string keeps its characters inside the object, so earlier
    // pointers would dangle. With two filters there are four texts, and the second filter uses
    // entries 2 and 3.
    texts.reserve(request.filters.size() * 2);
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& f : request.filters) {
        texts.push_back(toWide(f.name));
        texts.push_back(toWide(f.pattern));
    }
    for (size_t i = 0; i < request.filters.size(); ++i) specs.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
    if (!specs.empty()) dialog->SetFileTypes(UINT(specs.size()), specs.data());
    std::wstring name = toWide(request.fileName);
    if (save && !name.empty()) dialog->SetFileName(name.c_str());

    // An owner that is gone (or belongs to nobody) makes Show fail: show it again without one.
    hr = dialog->Show(reinterpret_cast<HWND>(request.owner));
    // A cancel also arrives as a failed HRESULT, so it is excluded here; otherwise cancelling
    // would open the dialog a second time.
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_CANCELLED) && request.owner) hr = dialog->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>();
    if (FAILED(hr)) return fail(hrError("无法显示文件对话框", hr));

    std::vector<std::string> paths;
    // Several results can be read only through IFileOpenDialog. The kind Files is never a save, so
    // the object created above is the open dialog and the query fits it.
    if (request.kind == PickKind::Files) {
        ComPtr<IFileOpenDialog> open;
        if (FAILED(dialog->QueryInterface(IID_IFileOpenDialog, open.putVoid()))) return fail("文件对话框不支持多选");
        ComPtr<IShellItemArray> items;
        if (hr = open->GetResults(items.put()); FAILED(hr)) return fail(hrError("无法取得所选文件", hr));
        DWORD count = 0;
        items->GetCount(&count);
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IShellItem> item;
            // An entry that can't be fetched is left out, while one without a file system path
            // fails the whole call.
            if (FAILED(items->GetItemAt(i, item.put()))) continue;
            auto p = itemPath(item.get());
            if (!p) return fail(p.error());
            paths.push_back(std::move(*p));
        }
        return paths;
    }
    ComPtr<IShellItem> item;
    if (hr = dialog->GetResult(item.put()); FAILED(hr)) return fail(hrError("无法取得所选项目", hr));
    auto p = itemPath(item.get());
    if (!p) return fail(p.error());
    paths.push_back(std::move(*p));
    return paths;
}

}  // namespace

// The lambda uses the request and the result by reference, which works because join returns only
// after the thread has ended. The calling thread is therefore blocked for as long as the dialog is
// open.
Result<std::vector<std::string>> showPlatformPickDialog(const PickRequest& request) {
    Result<std::vector<std::string>> out = std::vector<std::string>();
    std::thread([&] { out = runDialog(request); }).join();
    return out;
}

}  // namespace tarvok
