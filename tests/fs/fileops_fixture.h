// Fixture helpers of the file-operation tests: folder names, files held open
// by this process without sharing, junctions, and the scratch Recycle Bin that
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

// A junction (mount-point reparse point) at `link` to the folder `target`; under Wine, which
// cannot make one, a host symbolic link, which Wine reports as a reparse point (see test_files.h).
bool makeJunction(const std::string& link, const std::string& target);

// The Windows path of the trash folder ("files" and "info" inside), from XDG_DATA_HOME; empty
// when the run has none.
std::string trashDir();
// The trash holds an item of that name with its restore record (original path and deletion date).
bool trashHolds(const std::string& name);

}  // namespace tarvok::test
