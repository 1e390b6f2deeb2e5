/*
 * Makes an empty, uniquely named text file in the temporary folder and deletes it when its owner
 * is destroyed.
 */
#include "menus/menu_probe_file_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarvok {

std::string makeMenuProbeFile() {
    std::wstring dir = toWide(tempDir());
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring name = dir + L"\\cv-menu-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt) + L".txt";
        // CREATE_NEW fails on an existing name, so no file is ever overwritten; the attempt number
        // changes the name even within one clock tick.
        if (UniqueFile(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr)))
            return toUtf8(name);
    }
    return {};
}

MenuProbeFile::~MenuProbeFile() {
    if (!path_.empty()) DeleteFileW(toWide(path_).c_str());
}

}  // namespace tarvok
