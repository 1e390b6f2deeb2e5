// A device for the device tests: the device-folder fixture registered under This PC with a
// scratch folder behind it, and a device object of its own (the host-mirror executor on that
// folder, a device state the test sets, a clock the test moves, cache folders in scratch space)
// that is the device owner of the bed's own file system (its jobs registered there).
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "fs/location_owner.h"
#include "tests/fixtures/devfolder/devfolder_registration.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok::test {

// A device state the test sets.
class SettableDeviceState final : public DeviceStateSource {
public:
    DeviceClassState query() override {
        std::lock_guard lock(mu_);
        return state_;
    }
    void set(DeviceClassState s) {
        std::lock_guard lock(mu_);
        state_ = s;
    }

private:
    std::mutex mu_;
    DeviceClassState state_{true, true, true};
};

struct DeviceBedOptions {
    std::string label = "夹具手机";
    std::function<void(DeviceDeps&)> adjust;  // changes to the device object's parts before it is made
    std::shared_ptr<EventEmitter> events;     // where the bed's file system sends its events (none: dropped)
};

class DeviceBed {
public:
    explicit DeviceBed(DeviceBedOptions options = {});
    ~DeviceBed();
    DeviceBed(const DeviceBed&) = delete;
    DeviceBed& operator=(const DeviceBed&) = delete;

    Devices& devices() { return *devices_; }
    // The file system whose device owner the bed's devices are.
    TestFileSystem& fs() { return *fs_; }
    std::shared_ptr<Devices> shared() { return devices_; }
    DeviceFixture& fixture() { return *fixture_; }
    SettableDeviceState& state() { return *state_; }
    void advance(std::chrono::milliseconds by) { offset_ += by.count(); }

    // The device root path ("mtp://id/"), found in the device list by the label.
    const std::string& root() const { return root_; }
    // The device path and the backing host path of a relative path with "/" separators.
    std::string dev(const std::string& rel) const;
    std::string host(const std::string& rel) const;
    void write(const std::string& rel, const std::string& bytes) const;
    // A file whose name differs from a sibling's in letter case alone (made on the host side).
    void writeCaseTwin(const std::string& rel, const std::string& bytes) const;
    void mkdir(const std::string& rel) const;
    const std::string& cacheDir() const { return cacheDir_; }
    const std::string& openDir() const { return openDir_; }
    const std::string& scratch() const { return scratch_.path(); }

private:
    ScratchDir scratch_{"device"};
    std::string backing_, cacheDir_, openDir_;
    std::unique_ptr<DeviceFixture> fixture_;
    std::shared_ptr<SettableDeviceState> state_ = std::make_shared<SettableDeviceState>();
    std::atomic<long long> offset_{0};
    std::unique_ptr<TestFileSystem> fs_;
    std::shared_ptr<Devices> devices_;
    std::string root_;
};

}  // namespace tarvok::test
