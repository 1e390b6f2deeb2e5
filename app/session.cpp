/*
 * Converts the tab state to and from JSON and keeps it through one shared document store. Loading
 * runs decodeSession, which parses the bytes and hands them to sessionFromJson; saving runs
 * encodeSession, which reaches the to_json overloads through OJson.
 */
#include "app/session.h"

#include "app/tab_documents.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

tabdoc::Store<SessionState> sessionDocument("session.json", decodeSession, encodeSession);

}  // namespace

void to_json(OJson& j, const SessionTab& t) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the document.
    j = OJson::object();
    j["paths"] = t.paths;
    j["activePane"] = t.activePane;
    j["splitDir"] = t.splitDir;
    j["splitRatio"] = t.splitRatio;
    if (!t.color.empty()) j["color"] = t.color;
}

void to_json(OJson& j, const SessionState& s) {
    j = OJson::object();
    j["tabs"] = s.tabs;
    j["active"] = s.active;
}

SessionState sessionFromJson(const Json& doc) {
    SessionState s;
    if (!doc.is_object()) return s;
    // Read before the tabs, so a document whose tabs are missing or not an array still keeps its
    // active value.
    s.active = tabdoc::integer(doc, "active");
    auto it = doc.find("tabs");
    if (it == doc.end() || !it->is_array()) return s;
    for (const auto& t : *it) {
        // One malformed entry is dropped without losing the other tabs.
        if (!t.is_object()) continue;
        SessionTab tab;
        tab.paths = tabdoc::texts(t, "paths");
        tab.activePane = tabdoc::integer(t, "activePane");
        tab.splitDir = tabdoc::text(t, "splitDir");
        tab.splitRatio = tabdoc::integer(t, "splitRatio");
        tab.color = tabdoc::text(t, "color");
        s.tabs.push_back(std::move(tab));
    }
    return s;
}

SessionState decodeSession(std::string_view bytes) {
    return sessionFromJson(tabdoc::parse(bytes));
}

Result<std::string> encodeSession(const SessionState& s) { return tabdoc::dump(OJson(s), "会话"); }

Result<std::string> sessionPath() { return sessionDocument.path(); }

SessionState LoadSession() { return sessionDocument.load().value_or(SessionState{}); }

Status SaveSession(const SessionState& s) { return sessionDocument.save(s); }

}  // namespace tarvok
