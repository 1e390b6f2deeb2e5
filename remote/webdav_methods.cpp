#include "remote/remote_methods.h"

#include <nlohmann/json.hpp>

#include "remote/webdavstore.h"
#include "webshell/method_table.h"

namespace tarvok {

namespace {

std::string textOf(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The page's server record: every member a text (absent ones empty), the consent a boolean.
void from_json(const nlohmann::ordered_json& j, WebDavServer& s) {
    s.id = textOf(j, "id");
    s.name = textOf(j, "name");
    s.url = textOf(j, "url");
    s.username = textOf(j, "username");
    s.password = textOf(j, "password");
    s.remote = textOf(j, "remote");
    auto it = j.find("allowHttpBasic");
    s.allowHttpBasic = it != j.end() && it->is_boolean() && it->get<bool>();
}

// Written for the page in the record's order; a stored password never reaches it.
void to_json(nlohmann::ordered_json& j, const WebDavServer& s) {
    j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["url"] = s.url;
    j["username"] = s.username;
    j["password"] = "";
    j["remote"] = s.remote;
    j["allowHttpBasic"] = s.allowHttpBasic;
}

void bindWebDavMethods(webshell::MethodTable& table, std::shared_ptr<WebDavStore> store) {
    webshell::bindMethod(table, "WebDavServers", [store] { return store->servers(); });
    webshell::bindMethod(table, "WebDavSaveServer", [store](WebDavServer s) { return store->save(std::move(s)); });
    webshell::bindMethod(table, "WebDavDeleteServer", [store](std::string id) { return store->remove(id); });
    webshell::bindMethod(table, "WebDavTest", [store](WebDavServer s) { return store->test(std::move(s)); });
}

}  // namespace tarvok
