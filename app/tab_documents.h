// What "session.json" and "favourite-tabs.json" share: lenient readers of their fields and the
// text of a document.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok::tabdoc {

std::string text(const nlohmann::json& obj, const char* key);
// A number clamped to the int range (an absurd stored value can't overflow); `fallback` when absent.
int integer(const nlohmann::json& obj, const char* key, int fallback = 0);
long long integer64(const nlohmann::json& obj, const char* key);
// The texts of a list; other elements are skipped.
std::vector<std::string> texts(const nlohmann::json& obj, const char* key);
// The document parsed leniently: a discarded value when the bytes are not JSON.
nlohmann::json parse(std::string_view bytes);
// Two-space indented text of a document.
Result<std::string> dump(const nlohmann::ordered_json& doc, const char* what);
// A path in the program's folder of the given configuration folder.
std::string productFileIn(const std::string& configDir, const char* name);
// A path in the program's folder of the user configuration folder.
Result<std::string> productFile(const char* name);

}  // namespace tarvok::tabdoc
