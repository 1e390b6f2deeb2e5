// The JSON text of the plug-in documents and replies ("plugin.json", the service replies, the
// action's standard-input line): nlohmann's text with "<", ">" and "&" written as \u003c, \u003e
// and \u0026 and the line and paragraph separators as \u2028 and \u2029, so that the text can
// stand inside an HTML page or a script without ending it. Invalid UTF-8 in a text becomes
// U+FFFD instead of failing the whole reply.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tarvok {

// `indent` as nlohmann's dump: -1 for one line, 2 for the two-space form of "plugin.json".
std::string pluginJsonText(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace tarvok
