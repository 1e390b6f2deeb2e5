// The one place where a layer keeps its links to the program above it: a record of small
// interfaces (its events, its owners, the program's windows) that the program's root connects at
// start-up and the layer's code reads as a snapshot. A layer that must call up has one such record
// and nothing else of the kind; tests connect fakes for a scope and put the record back.
#pragma once
#include <memory>
#include <mutex>
#include <utility>

namespace tarvok {

template <class Links>
class LayerLinks {
public:
    // Replaces the record; gives the one it replaced.
    Links connect(Links links) {
        auto next = std::make_shared<const Links>(std::move(links));
        std::lock_guard lock(mu_);
        Links previous = *links_;
        links_ = std::move(next);
        return previous;
    }
    // The record in force; a record of empty parts until connected. The lock is never held while
    // a part is called.
    std::shared_ptr<const Links> get() const {
        std::lock_guard lock(mu_);
        return links_;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const Links> links_ = std::make_shared<const Links>();
};

// The one record of a kind in the process.
template <class Links>
LayerLinks<Links>& layerLinks() {
    static LayerLinks<Links> links;
    return links;
}

}  // namespace tarvok
