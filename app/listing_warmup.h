// The warm-up after a local listing in the user-facing instance: a probe child is started ahead
// for the next right-click, and the menu warm-up gets the first file of each extension on a task
// of its own. It does its work only while that instance has started it: the test programs' own
// executables do not answer the probe switch.
#pragma once
#include <atomic>
#include <memory>

#include "fs/file_service.h"

namespace tarvok {

class ComMenuWarmUp;
class IsolatedComProbe;

class ListingWarmUp final : public ListingObserver {
public:
    ListingWarmUp(std::shared_ptr<IsolatedComProbe> probe, std::shared_ptr<ComMenuWarmUp> menus);
    // Listings warm up from here on (nothing before).
    void start() { started_ = true; }
    void localListing(const std::vector<Entry>& entries) override;

private:
    std::atomic<bool> started_{false};
    std::shared_ptr<IsolatedComProbe> probe_;
    std::shared_ptr<ComMenuWarmUp> menus_;
};

}  // namespace tarvok
