/*
 * Converts messages to and from single lines of JSON, reporting malformed input or text that
 * cannot be serialised as nullopt instead of an exception.
 */
#include "pluginhost/companion_protocol.h"

namespace tarvok {

std::optional<std::string> companionLine(const CompanionMsg& msg) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = msg.id ? nlohmann::ordered_json(*msg.id) : nlohmann::ordered_json(nullptr);
    if (!msg.method.empty()) j["method"] = msg.method;
    if (!msg.params.is_null()) j["params"] = msg.params;
    if (!msg.result.is_null()) j["result"] = msg.result;
    if (msg.error) j["error"] = {{"code", msg.error->code}, {"message", msg.error->message}};
    // dump() throws on invalid UTF-8. It escapes line feeds inside strings and adds none itself,
    // so the result stays one line.
    try {
        return j.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<CompanionMsg> parseCompanionLine(std::string_view line) {
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    CompanionMsg m;
    if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
        // Only whole numbers can match a waiting call; "1" or 1.0 rejects the line.
        if (!it->is_number_integer()) return std::nullopt;
        m.id = it->get<int64_t>();
    }
    if (auto it = j.find("method"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        m.method = it->get<std::string>();
    }
    if (auto it = j.find("params"); it != j.end()) m.params = *it;
    if (auto it = j.find("result"); it != j.end()) m.result = *it;
    if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        // A missing or mistyped code or message keeps 0 or empty text instead of rejecting the
        // line, so the waiting call still gets its error.
        CompanionErr e;
        if (auto c = it->find("code"); c != it->end() && c->is_number_integer()) e.code = c->get<int64_t>();
        if (auto t = it->find("message"); t != it->end() && t->is_string()) e.message = t->get<std::string>();
        m.error = std::move(e);
    }
    return m;
}

}  // namespace tarvok
