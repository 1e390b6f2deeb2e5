// Fixture helpers of the file-operation tests: folder names, files held open
// by this process without sharing, and the scratch Recycle Bin that
// the test run gives Wine (the host trash under the run's HOME).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/handles.h"
#include "tests/support/test_files.h"

namespace tarvok::test {

// Holds a file open with the given sharing (0: none) until destroyed or released.
class HeldFile {
public:
    HeldFile(const std::string& path, DWORD share);
    bool ok() const { return bool(h_); }
    void release() { h_.reset(); }

private:
    UniqueFile h_;
};

// The Windows path of the trash folder ("files" and "info" inside), from XDG_DATA_HOME; empty
// when the run has none.
std::string trashDir();
// The trash holds an item of that name with its restore record (original path and deletion date).
bool trashHolds(const std::string& name);

}  // namespace tarvok::test
