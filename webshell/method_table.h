// The table of page-callable methods. Every method is looked up by its 32-bit
// identifier (FNV-1a of its qualified binding name) or by that name itself.
// The list of names, and the identifiers, are generated at build time from
// app/file_service_methods.txt; `bindMethod` refuses names that are not on it.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok::webshell {

// Ordered: records reach the page with their keys in declaration order.
using Json = nlohmann::ordered_json;
// A bound method: takes the JSON array of arguments, gives the JSON result (null for none) or an Error.
using MethodHandler = std::function<Result<Json>(const Json& args)>;

constexpr uint32_t fnv1a32(std::string_view bytes) {
    uint32_t h = 0x811C9DC5u;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x01000193u;
    }
    return h;
}

class MethodTable {
public:
    // `qualifiedPrefix` is e.g. "main.FileService."; `listed` are the only names that may be bound.
    MethodTable(std::string qualifiedPrefix, std::vector<std::string> listed);

    // Registers a handler under a listed name. Returns false (and binds nothing) for a name that is not listed.
    bool bind(std::string_view name, MethodHandler handler);

    // Looks a method up; nullptr when no such method is bound.
    const MethodHandler* byId(uint32_t id) const;
    const MethodHandler* byQualifiedName(std::string_view qualified) const;

    uint32_t idOf(std::string_view name) const { return fnv1a32(prefix_ + std::string(name)); }
    const std::string& prefix() const { return prefix_; }
    size_t size() const;

private:
    std::string prefix_;
    mutable std::mutex mu_;  // bound at start-up, read by every page call afterwards
    std::unordered_map<uint32_t, std::string> listed_;  // id -> name, fixed at construction
    std::unordered_map<uint32_t, MethodHandler> byId_;
};

// ---- typed binding -------------------------------------------------------------------------

namespace detail {
template <class T>
struct ResultTraits {  // a plain value
    static Result<Json> toJson(T&& v) { return Json(std::forward<T>(v)); }
};
template <>
struct ResultTraits<void> {};
template <class T>
struct ResultTraits<Result<T>> {
    static Result<Json> toJson(Result<T>&& r) {
        if (!r) return std::unexpected(std::move(r.error()));
        if constexpr (std::is_void_v<T>)
            return Json(nullptr);
        else
            return Json(std::move(*r));
    }
};

template <class F, class... Args, size_t... I>
Result<Json> invokeDecoded(F& f, const Json& args, std::index_sequence<I...>) {
    if (!args.is_array()) return std::unexpected(Error("参数必须是数组"));
    if (args.size() < sizeof...(Args)) return std::unexpected(Error("参数个数不足"));
    std::tuple<std::decay_t<Args>...> decoded;
    try {
        ((std::get<I>(decoded) = args.at(I).template get<std::decay_t<Args>>()), ...);
    } catch (const std::exception& e) {
        return std::unexpected(Error(std::string("参数无法解析: ") + e.what()));
    }
    using R = std::invoke_result_t<F&, Args...>;
    if constexpr (std::is_void_v<R>) {
        f(std::get<I>(decoded)...);
        return Json(nullptr);
    } else {
        return ResultTraits<R>::toJson(f(std::get<I>(decoded)...));
    }
}

template <class F, class R, class... Args>
MethodHandler makeHandler(F f, R (*)(Args...)) {
    return [f = std::move(f)](const Json& args) mutable -> Result<Json> {
        return invokeDecoded<F, Args...>(f, args, std::index_sequence_for<Args...>{});
    };
}

template <class T>
struct Signature;
template <class C, class R, class... Args>
struct Signature<R (C::*)(Args...) const> {
    using type = R (*)(Args...);
};
template <class C, class R, class... Args>
struct Signature<R (C::*)(Args...)> {
    using type = R (*)(Args...);
};
}  // namespace detail

// Binds a callable whose parameters are decoded from the JSON argument array in order
// (text, numbers, booleans, lists, records with their own from_json) and whose result is
// a value, Result<T>, Status or void. Returns false for a name that is not listed.
template <class R, class... Args>
bool bindMethod(MethodTable& table, std::string_view name, R (*fn)(Args...)) {
    return table.bind(name, detail::makeHandler(fn, fn));
}
template <class F>
bool bindMethod(MethodTable& table, std::string_view name, F fn) {
    using Sig = typename detail::Signature<decltype(&F::operator())>::type;
    return table.bind(name, detail::makeHandler(std::move(fn), static_cast<Sig>(nullptr)));
}

}  // namespace tarvok::webshell
