/*
 * Maps method names to handlers through 32-bit ids. The constructors fill listed_ with the names
 * that may exist, and bind then attaches handlers in byId_, accepting listed names only. Lookups
 * go by id or by qualified name, which is the prefix followed by the listed name. The mutex guards
 * byId_; listed_ is only read once construction is over. The helpers in detail word argument
 * errors and find texts that are too long.
 */
#include "webshell/method_table.h"

namespace tarvok::webshell {

MethodTable::MethodTable(std::string qualifiedPrefix, std::vector<std::string> listed) : prefix_(std::move(qualifiedPrefix)) {
    for (auto& name : listed) {
        // Taken before the name is moved from on the next line. For a repeated id, emplace keeps
        // the first entry.
        uint32_t id = idOf(name);
        listed_.emplace(id, Listed{std::move(name), {}});
    }
}

MethodTable::MethodTable(std::string qualifiedPrefix, const MethodSpec* listed, size_t count)
    : prefix_(std::move(qualifiedPrefix)) {
    for (size_t i = 0; i < count; ++i) {
        const MethodSpec& m = listed[i];
        // The parameter array is copied, so the table doesn't hold on to the caller's array.
        listed_.emplace(idOf(m.name), Listed{std::string(m.name), std::vector<ParamSpec>(m.params, m.params + m.paramCount)});
    }
}

bool MethodTable::bind(std::string_view name, MethodHandler handler, size_t arity) {
    uint32_t id = idOf(name);
    auto it = listed_.find(id);
    // Two names can share an id, so the stored name is compared as well; otherwise a handler could
    // land under another method.
    if (it == listed_.end() || it->second.name != name) return false;
    std::lock_guard lock(mu_);
    // Binding a name again replaces its handler and arity.
    byId_[id] = Bound{std::move(handler), arity};
    return true;
}

// Null also for a method that is listed but not yet bound; listedName tells the two cases apart.
const MethodHandler* MethodTable::byId(uint32_t id) const {
    std::lock_guard lock(mu_);
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second.handler;
}

const MethodHandler* MethodTable::byQualifiedName(std::string_view qualified) const {
    // substr shortens itself to the text's end, so a name shorter than the prefix simply fails to
    // match.
    if (qualified.substr(0, prefix_.size()) != prefix_) return nullptr;
    return byId(fnv1a32(qualified));
}

std::optional<std::string> MethodTable::listedName(uint32_t id) const {
    auto it = listed_.find(id);
    if (it == listed_.end()) return std::nullopt;
    return it->second.name;
}

std::optional<std::string> MethodTable::listedNameOf(std::string_view qualified) const {
    if (qualified.substr(0, prefix_.size()) != prefix_) return std::nullopt;
    auto name = listedName(fnv1a32(qualified));
    // The hash only finds a candidate. Comparing the full text rejects an unlisted name that
    // happens to share its id.
    if (!name || prefix_ + *name != qualified) return std::nullopt;
    return name;
}

// An empty result means either an unlisted name or a listed one without parameters.
std::vector<ParamSpec> MethodTable::paramsOf(std::string_view name) const {
    auto it = listed_.find(idOf(name));
    if (it == listed_.end() || it->second.name != name) return {};
    return it->second.params;
}

std::map<std::string, size_t> MethodTable::bound() const {
    std::map<std::string, size_t> out;
    std::lock_guard lock(mu_);
    // at() finds each id because bind adds none that isn't in listed_.
    for (const auto& [id, b] : byId_) out.emplace(listed_.at(id).name, b.arity);
    return out;
}

size_t MethodTable::size() const {
    std::lock_guard lock(mu_);
    return byId_.size();
}

namespace detail {

// `index` counts from 0 but the fallback label from 1, so index 2 beyond the known parameters is
// "#3". A maxText of 0 means the general limit.
ArgInfo argInfo(const std::vector<ParamSpec>& params, size_t index) {
    if (index < params.size()) {
        const ParamSpec& p = params[index];
        return ArgInfo{std::string(p.name), p.maxText ? p.maxText : kMaxArgText};
    }
    return ArgInfo{"#" + std::to_string(index + 1), kMaxArgText};
}

Error argError(const std::string& label, std::string_view what) {
    return Error("参数 " + label + " " + std::string(what));
}

// Returns the path to the first text over `limit` bytes, or nullopt. Each level puts its own step
// in front of the inner result: with limit 4, {"a":["x","too long"]} gives "" for the string,
// "[1]" for the array and ".a[1]" in the end. An empty path therefore means the value itself is
// too long.
std::optional<std::string> overlongText(const Json& j, size_t limit) {
    if (j.is_string()) {
        if (j.get_ref<const std::string&>().size() > limit) return std::string();
        return std::nullopt;
    }
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i) {
            if (auto inner = overlongText(j[i], limit)) return "[" + std::to_string(i) + "]" + *inner;
        }
    } else if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            // Keys count as text too; an overlong one is cut to 32 bytes so that the error message
            // stays short.
            if (it.key().size() > limit) return "." + it.key().substr(0, 32);
            if (auto inner = overlongText(it.value(), limit)) return "." + it.key() + *inner;
        }
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace tarvok::webshell
