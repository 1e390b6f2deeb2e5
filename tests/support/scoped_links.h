// A layer's links (base/layer_links.h) changed for one scope: the record in force is copied,
// `change` edits the copy, the copy is connected, and the record that was in force is put back at
// scope exit. So a test replaces only the parts it fakes and keeps the program's wiring for the rest.
#pragma once
#include <functional>
#include <memory>
#include <utility>

namespace tarvok::test {

template <class Links, Links (*Connect)(Links), std::shared_ptr<const Links> (*Current)()>
class ScopedLinks {
public:
    explicit ScopedLinks(const std::function<void(Links&)>& change) {
        Links next = *Current();
        change(next);
        previous_ = Connect(std::move(next));
    }
    ~ScopedLinks() { Connect(std::move(previous_)); }
    ScopedLinks(const ScopedLinks&) = delete;
    ScopedLinks& operator=(const ScopedLinks&) = delete;

private:
    Links previous_;
};

}  // namespace tarvok::test
