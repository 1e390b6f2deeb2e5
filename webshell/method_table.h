// The table of page-callable methods. Every method is looked up by its 32-bit
// identifier (FNV-1a of its qualified binding name) or by that name itself.
// The list of names with their parameter names, and the identifiers, are
// generated at build time from app/file_service_methods.txt; `bindMethod`
// refuses names that are not on it. A listed method that nothing has bound yet
// is still known by name, so a call of it can say which method is missing.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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

// Longest text (UTF-8 bytes) an argument may carry, anywhere inside it, unless the list gives
// the parameter its own limit: paths, names and ordinary texts fit with room to spare.
inline constexpr size_t kMaxArgText = size_t(1) << 20;

// One parameter of a listed method: its name (for messages) and its own text limit (0: kMaxArgText).
struct ParamSpec {
    std::string_view name;
    size_t maxText = 0;
};
// One listed method with its parameters in order.
struct MethodSpec {
    std::string_view name;
    const ParamSpec* params = nullptr;
    size_t paramCount = 0;
};

class MethodTable {
public:
    // `qualifiedPrefix` is e.g. "main.FileService."; `listed` are the only names that may be bound.
    // Their parameters are unnamed: messages name them by position.
    MethodTable(std::string qualifiedPrefix, std::vector<std::string> listed);
    // The same with the parameters of every listed method.
    MethodTable(std::string qualifiedPrefix, const MethodSpec* listed, size_t count);

    // Registers a handler under a listed name. Returns false (and binds nothing) for a name that
    // is not listed. `arity` is the number of arguments the handler decodes (npos: not known).
    bool bind(std::string_view name, MethodHandler handler, size_t arity = npos);

    // Looks a method up; nullptr when no such method is bound.
    const MethodHandler* byId(uint32_t id) const;
    const MethodHandler* byQualifiedName(std::string_view qualified) const;

    // The listed name of an identifier or qualified name, bound or not; nullopt when not listed.
    std::optional<std::string> listedName(uint32_t id) const;
    std::optional<std::string> listedNameOf(std::string_view qualified) const;
    // The listed parameters of a name (empty for an unknown name or a list without parameters).
    std::vector<ParamSpec> paramsOf(std::string_view name) const;
    // Bound names with the arity their handlers decode (npos for handlers bound untyped).
    std::map<std::string, size_t> bound() const;

    uint32_t idOf(std::string_view name) const { return fnv1a32(prefix_ + std::string(name)); }
    const std::string& prefix() const { return prefix_; }
    size_t size() const;

    static constexpr size_t npos = std::numeric_limits<size_t>::max();

private:
    struct Listed {
        std::string name;
        std::vector<ParamSpec> params;
    };
    struct Bound {
        MethodHandler handler;
        size_t arity = npos;
    };
    std::string prefix_;
    mutable std::mutex mu_;  // bound at start-up, read by every page call afterwards
    std::unordered_map<uint32_t, Listed> listed_;  // id -> name and parameters, fixed at construction
    std::unordered_map<uint32_t, Bound> byId_;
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

// How an argument is named in messages and how long its texts may be.
struct ArgInfo {
    std::string label;  // "opId", or "#2" when the list names no parameters
    size_t maxText = kMaxArgText;
};
ArgInfo argInfo(const std::vector<ParamSpec>& params, size_t index);
Error argError(const std::string& label, std::string_view what);
// The label of a longest text inside `j` over `limit` bytes ("" for the argument itself), if any.
std::optional<std::string> overlongText(const Json& j, size_t limit);

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class V, class C, class A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsTextMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
template <class T>
struct IsJson : std::false_type {};
template <>
struct IsJson<nlohmann::json> : std::true_type {};
template <>
struct IsJson<nlohmann::ordered_json> : std::true_type {};

// Decodes one argument strictly: whole numbers only from JSON integers that fit, booleans only
// from booleans, texts only from texts within their limit, lists and maps element by element;
// any other record through its own from_json, after its texts were checked against the limit.
template <class T>
Status decodeArg(const Json& j, const std::string& label, size_t maxText, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) return std::unexpected(argError(label, "应为布尔值"));
        out = j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!j.is_number_integer()) return std::unexpected(argError(label, "应为整数"));
        if (j.is_number_unsigned()) {
            auto v = j.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(argError(label, "超出范围"));
            out = static_cast<T>(v);
        } else {
            auto v = j.get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    return std::unexpected(argError(label, "超出范围"));
            } else {
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return std::unexpected(argError(label, "超出范围"));
            }
            out = static_cast<T>(v);
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) return std::unexpected(argError(label, "应为数字"));
        out = j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) return std::unexpected(argError(label, "应为文本"));
        const auto& s = j.get_ref<const std::string&>();
        if (s.size() > maxText) return std::unexpected(argError(label, "过长（上限 " + std::to_string(maxText) + " 字节）"));
        out = s;
    } else if constexpr (IsOptional<T>::value) {
        if (j.is_null()) {
            out.reset();
        } else {
            typename T::value_type v{};
            if (auto st = decodeArg(j, label, maxText, v); !st) return st;
            out = std::move(v);
        }
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array()) return std::unexpected(argError(label, "应为列表"));
        out.clear();
        out.reserve(j.size());
        for (size_t i = 0; i < j.size(); ++i) {
            typename T::value_type v{};
            if (auto st = decodeArg(j[i], label + "[" + std::to_string(i) + "]", maxText, v); !st) return st;
            out.push_back(std::move(v));
        }
    } else if constexpr (IsTextMap<T>::value) {
        if (!j.is_object()) return std::unexpected(argError(label, "应为对象"));
        out.clear();
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it.key().size() > maxText) return std::unexpected(argError(label, "的键过长"));
            typename T::mapped_type v{};
            if (auto st = decodeArg(it.value(), label + "." + it.key(), maxText, v); !st) return st;
            out.emplace(it.key(), std::move(v));
        }
    } else {
        if (auto where = overlongText(j, maxText))
            return std::unexpected(argError(label + *where, "过长（上限 " + std::to_string(maxText) + " 字节）"));
        if constexpr (IsJson<T>::value) {
            out = T(j);
        } else {
            try {
                out = j.template get<T>();
            } catch (const std::exception&) {
                return std::unexpected(argError(label, "格式不正确"));
            }
        }
    }
    return {};
}

template <class F, class... Args, size_t... I>
Result<Json> invokeDecoded(F& f, const std::vector<ParamSpec>& params, const Json& args, std::index_sequence<I...>) {
    if (!args.is_array()) return std::unexpected(Error("参数必须是数组"));
    if (args.size() < sizeof...(Args)) {
        if (args.size() >= params.size()) return std::unexpected(Error("参数个数不足"));  // nothing to name it by
        return std::unexpected(Error("缺少参数 " + std::string(params[args.size()].name)));
    }
    std::tuple<std::decay_t<Args>...> decoded;
    Status st;
    // Left to right; the first argument that does not fit ends the decoding.
    (void)((st = [&] {
                ArgInfo info = argInfo(params, I);
                return decodeArg(args[I], info.label, info.maxText, std::get<I>(decoded));
            }(),
            st.has_value()) &&
           ...);
    if (!st) return std::unexpected(std::move(st.error()));
    using R = std::invoke_result_t<F&, Args...>;
    if constexpr (std::is_void_v<R>) {
        f(std::get<I>(decoded)...);
        return Json(nullptr);
    } else {
        return ResultTraits<R>::toJson(f(std::get<I>(decoded)...));
    }
}

template <class F, class R, class... Args>
MethodHandler makeHandler(F f, std::vector<ParamSpec> params, R (*)(Args...)) {
    return [f = std::move(f), params = std::move(params)](const Json& args) mutable -> Result<Json> {
        return invokeDecoded<F, Args...>(f, params, args, std::index_sequence_for<Args...>{});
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
template <class R, class... Args>
constexpr size_t arityOf(R (*)(Args...)) {
    return sizeof...(Args);
}
}  // namespace detail

// Binds a callable whose parameters are decoded from the JSON argument array in order
// (text, numbers, booleans, lists, records with their own from_json; see detail::decodeArg)
// and whose result is a value, Result<T>, Status or void. A refused argument fails the call
// with a short message that names it ("参数 opId 应为整数"). Returns false for a name that is not listed.
template <class R, class... Args>
bool bindMethod(MethodTable& table, std::string_view name, R (*fn)(Args...)) {
    return table.bind(name, detail::makeHandler(fn, table.paramsOf(name), fn), sizeof...(Args));
}
template <class F>
bool bindMethod(MethodTable& table, std::string_view name, F fn) {
    using Sig = typename detail::Signature<decltype(&F::operator())>::type;
    return table.bind(name, detail::makeHandler(std::move(fn), table.paramsOf(name), static_cast<Sig>(nullptr)),
                      detail::arityOf(static_cast<Sig>(nullptr)));
}

}  // namespace tarvok::webshell
