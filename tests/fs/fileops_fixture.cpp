/*
 * Opens files under a chosen sharing mode and checks that a deleted item reached the trash
 * together with its restore record.
 */
#include "tests/fs/fileops_fixture.h"

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"

namespace tarvok::test {

HeldFile::HeldFile(const std::string& path, DWORD share)
    : h_(CreateFileW(longPathW(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}

std::string trashDir() {
    auto data = envVar("XDG_DATA_HOME");
    if (!data || data->empty()) return {};
    // Wine's Z: drive is the host's root, so /tmp/x becomes Z:\tmp\x\Trash.
    std::string p = "Z:" + *data + "/Trash";
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

bool trashHolds(const std::string& name) {
    std::string dir = trashDir();
    if (dir.empty()) return false;
    if (!exists(dir + "\\files\\" + name)) return false;
    std::string info = readText(dir + "\\info\\" + name + ".trashinfo");
    // The slash and the line end around the name keep a record for ba.txt from passing as a.txt.
    return info.find("[Trash Info]") != std::string::npos && info.find("Path=") != std::string::npos &&
           info.find("DeletionDate=") != std::string::npos && info.find("/" + name + "\n") != std::string::npos;
}

}  // namespace tarvok::test
