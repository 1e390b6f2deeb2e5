/*
 * Builds a scratch folder, registers it as a fixture device and creates the device object that
 * tests drive. Tests change the backing folder through host paths and address the same items by
 * device paths; both start from one slash-separated relative path. The constructor's order
 * matters, since later parts take pointers and names from earlier ones.
 */
#include "tests/transfer/device_bed.h"

#include <winsock2.h>
#include <windows.h>

#include <stdexcept>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_files.h"
#include "transfer/device_locations.h"
#include "tests/standins/host_mirror_windows.h"

namespace tarvok::test {

DeviceBed::DeviceBed(DeviceBedOptions o) {
    backing_ = joinPath(scratch_.path(), "device");
    cacheDir_ = joinPath(scratch_.path(), "mtpcache");
    openDir_ = joinPath(scratch_.path(), "open");
    createDirs(backing_);
    fixture_ = std::make_unique<DeviceFixture>(DeviceFixture::Options{o.label, backing_, ""});
    fs_ = std::make_unique<TestFileSystem>(FileSystemParts{o.events});
    DeviceDeps deps;
    deps.fileOps = fs_->ops;
    deps.state = state_;
    deps.ops = makeHostMirrorFileOps({{fixture_->parsingName(), backing_}});
    // Reads the offset on every call, so advance() also moves the clock of a device object already
    // made.
    deps.now = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_.load()); };
    deps.cacheDir = cacheDir_;
    deps.openDir = openDir_;
    deps.fetchDir = joinPath(scratch_.path(), "fetch");
    // A loaded machine must not run a listing out of its time for sizes and dates: the test of
    // that budget sets one of its own.
    deps.listBudget = std::chrono::minutes(1);
    // Runs after the defaults are set, so a test can wrap deps.ops or override a limit.
    if (o.adjust) o.adjust(deps);
    devices_ = std::make_shared<Devices>(std::move(deps));
    fs_->own(LocationKind::Device, makeDeviceOwner(devices_, fs_->undo));
    for (const auto& d : devices_->enumerate())
        if (d.label == o.label) root_ = d.path;
    if (root_.empty()) throw std::runtime_error("the fixture device is not listed under This PC: " + o.label);
}

// Unregisters the fixture first; by declaration order it would outlive devices_ and fs_.
DeviceBed::~DeviceBed() { fixture_.reset(); }

std::string DeviceBed::dev(const std::string& rel) const {
    std::string out = root_;
    size_t start = 0;
    // For "DCIM/p.jpg" the first pass joins "DCIM" and the second "p.jpg"; an empty path skips the
    // loop and gives the root.
    while (start <= rel.size() && !rel.empty()) {
        const size_t cut = rel.find('/', start);
        out = mtpJoin(out, rel.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return out;
}

std::string DeviceBed::host(const std::string& rel) const {
    std::string p = rel;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p.empty() ? backing_ : joinPath(backing_, p);
}

void DeviceBed::write(const std::string& rel, const std::string& bytes) const {
    const std::string path = host(rel);
    createDirs(parentDir(path));
    HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
    DWORD put = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(h);
}

void DeviceBed::writeCaseTwin(const std::string& rel, const std::string& bytes) const {
    // Win32 paths normally ignore case, so writing "A.txt" directly would overwrite "a.txt"; the
    // bytes go to "A.txt.twin", which is then renamed.
    write(rel + ".twin", bytes);
    if (!renameOnHost(host(rel + ".twin"), host(rel))) throw std::runtime_error("cannot make " + host(rel));
}

void DeviceBed::mkdir(const std::string& rel) const { createDirs(host(rel)); }

}  // namespace tarvok::test
