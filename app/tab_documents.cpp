/*
 * Reads single fields out of parsed JSON, giving a fallback, zero or empty value where a key is
 * missing or has the wrong type. Parsing and field reading report trouble through such values,
 * while encoding and the path lookup return error results.
 */
#include "app/tab_documents.h"

#include <climits>

#include "base/paths.h"

namespace tarvok::tabdoc {

using Json = nlohmann::json;

std::string text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int integer(const Json& obj, const char* key, int fallback) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    // Fractions are cut towards zero, so -2.7 gives -2; 3e9 gives INT_MAX.
    return v <= INT_MIN ? INT_MIN : v >= INT_MAX ? INT_MAX : static_cast<int>(v);
}

long long integer64(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return 0;
    // Integers skip the double, which can't hold each value above 2^53 exactly.
    if (it->is_number_integer()) return it->get<long long>();
    double v = it->get<double>();
    // As a double LLONG_MAX rounds up to 2^63, so >= also catches that value, which the cast could
    // not hold.
    return v <= static_cast<double>(LLONG_MIN) ? LLONG_MIN : v >= static_cast<double>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
}

std::vector<std::string> texts(const Json& obj, const char* key) {
    std::vector<std::string> out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

Json parse(std::string_view bytes) { return Json::parse(bytes.begin(), bytes.end(), nullptr, false); }

Result<std::string> dump(const nlohmann::ordered_json& doc, const char* what) {
    try {
        return doc.dump(2);
    } catch (const std::exception& e) {
        // `what` opens the message, so the user sees which document failed.
        return fail(std::string(what) + "编码失败: " + e.what());
    }
}

Result<std::string> productFile(const char* name) {
    auto dir = userConfigDir();
    if (!dir) return fail(dir.error());
    return joinPath(joinPath(*dir, kProductFolderName), name);
}

}  // namespace tarvok::tabdoc
