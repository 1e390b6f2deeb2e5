#include "app/listing_warmup.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/own_thread.h"
#include "menus/comcache.h"
#include "menus/comprobe_isolated_windows.h"

namespace tarvok {

ListingWarmUp::ListingWarmUp(std::shared_ptr<IsolatedComProbe> probe, std::shared_ptr<ComMenuWarmUp> menus)
    : probe_(std::move(probe)), menus_(std::move(menus)) {}

void ListingWarmUp::localListing(const std::vector<Entry>& entries) {
    if (!started_) return;
    probe_->prepare();
    // The warm-up looks only at the first file of each extension: hand it just those, so a big
    // listing is not copied for it.
    std::vector<Entry> firsts;
    std::set<std::string> seen;
    for (const auto& e : entries) {
        if (e.isDir) continue;
        const size_t dot = e.name.find_last_of('.');
        if (dot == std::string::npos) continue;
        std::string ext = e.name.substr(dot);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (seen.insert(std::move(ext)).second) firsts.push_back(e);
    }
    if (firsts.empty()) return;
    runOnOwnThread([menus = menus_, firsts = std::move(firsts)] { menus->warm(firsts); });
}

}  // namespace tarvok
