// A record of replaceable parts (the file system's test seam, fs/fs_test_seam.h) changed for one
// scope: the record in force is copied, `change` edits the copy, the copy is connected, and the
// record that was in force is put back at scope exit. So a test replaces only the parts it fakes.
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
