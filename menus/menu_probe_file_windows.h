// The empty file whose context menu stands for "any file": a new "cv-menu-probe-*.txt" in the
// temporary folder, created empty and closed at once.
#pragma once
#include <string>

namespace tarvok {

// The new file's path; "" when none can be made.
std::string makeMenuProbeFile();

// A probe file removed when the owner ends.
class MenuProbeFile {
public:
    MenuProbeFile() : path_(makeMenuProbeFile()) {}
    ~MenuProbeFile();
    MenuProbeFile(const MenuProbeFile&) = delete;
    MenuProbeFile& operator=(const MenuProbeFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace tarvok
