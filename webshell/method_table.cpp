#include "webshell/method_table.h"

namespace tarvok::webshell {

MethodTable::MethodTable(std::string qualifiedPrefix, std::vector<std::string> listed) : prefix_(std::move(qualifiedPrefix)) {
    for (auto& name : listed) listed_.emplace(idOf(name), std::move(name));
}

bool MethodTable::bind(std::string_view name, MethodHandler handler) {
    uint32_t id = idOf(name);
    auto it = listed_.find(id);
    if (it == listed_.end() || it->second != name) return false;
    std::lock_guard lock(mu_);
    byId_[id] = std::move(handler);
    return true;
}

const MethodHandler* MethodTable::byId(uint32_t id) const {
    std::lock_guard lock(mu_);
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second;
}

const MethodHandler* MethodTable::byQualifiedName(std::string_view qualified) const {
    if (qualified.substr(0, prefix_.size()) != prefix_) return nullptr;
    return byId(fnv1a32(qualified));
}

size_t MethodTable::size() const {
    std::lock_guard lock(mu_);
    return byId_.size();
}

}  // namespace tarvok::webshell
