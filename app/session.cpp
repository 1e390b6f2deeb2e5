#include "app/session.h"

#include "app/tab_documents.h"
#include "base/document_file.h"
#include "base/paths.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

DocumentFile sessionFile;

}  // namespace

void to_json(OJson& j, const SessionTab& t) {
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
    s.active = tabdoc::integer(doc, "active");
    auto it = doc.find("tabs");
    if (it == doc.end() || !it->is_array()) return s;
    for (const auto& t : *it) {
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

std::string sessionPathIn(const std::string& configDir) {
    return tabdoc::productFileIn(configDir, "session.json");
}

Result<std::string> sessionPath() { return tabdoc::productFile("session.json"); }

SessionState loadSessionAt(const std::string& path) {
    auto bytes = sessionFile.read(path);
    if (!bytes) return {};
    return decodeSession(*bytes);
}

Status saveSessionAt(const std::string& path, const SessionState& s) {
    auto text = encodeSession(s);
    if (!text) return fail(text.error());
    return sessionFile.write(path, *text);
}

SessionState LoadSession() {
    auto path = sessionPath();
    if (!path) return {};
    return loadSessionAt(*path);
}

Status SaveSession(const SessionState& s) {
    auto path = sessionPath();
    if (!path) return fail(path.error());
    return saveSessionAt(*path, s);
}

}  // namespace tarvok
