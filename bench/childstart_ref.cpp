// The reference of the child-start benchmark: the least a helper child of the program can be. A
// console program from the same toolchain, linked the same way, that loads the same system DLLs
// as Tarvok.exe (one harmless call into each keeps its import, so the loader maps and starts it;
// childstart_bench compares the two import lists at each run), prints a usage line on standard
// error and exits with 2, as a helper switch given too few arguments does.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <cfgmgr32.h>
#include <commdlg.h>
#include <iphlpapi.h>
#include <oleauto.h>
#include <wincrypt.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <winhttp.h>
#include <winnetwk.h>

#include <cstdio>

int wmain() {
    unsigned long sink = 0;
    sink += RegCloseKey(nullptr);                                          // advapi32
    sink += static_cast<unsigned long>(BCryptCloseAlgorithmProvider(nullptr, 0));  // bcrypt
    sink += CM_Get_Version();                                              // cfgmgr32
    sink += CommDlgExtendedError();                                        // comdlg32
    sink += CertCloseStore(nullptr, 0);                                    // crypt32
    sink += GetStockObject(WHITE_BRUSH) != nullptr;                        // gdi32
    ULONG interfaces = 0;
    sink += GetNumberOfInterfaces(&interfaces);                            // iphlpapi
    sink += WNetCloseEnum(nullptr);                                        // mpr
    CoTaskMemFree(nullptr);                                                // ole32
    SysFreeString(nullptr);                                                // oleaut32
    int argc = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));               // shell32
    sink += PathIsRelativeW(L"a");                                         // shlwapi
    sink += GetSystemMetrics(SM_CXSCREEN) > 0;                             // user32
    sink += GetFileVersionInfoSizeW(L"", nullptr);                         // version
    sink += WinHttpCheckPlatform();                                        // winhttp
    sink += WSAGetLastError();                                             // ws2_32
    std::fprintf(stderr, "childstart_ref 需要 1 个参数 (%lu)\n", sink & 1);  // msvcrt
    return 2;
}
