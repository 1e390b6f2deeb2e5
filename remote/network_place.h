// One network computer ("\\server"), share ("\\server\share") or LAN host ("\\192.0.2.7").
#pragma once
#include <string>

namespace tarvok {

struct NetworkPlace {
    std::string name;
    std::string path;
    bool operator==(const NetworkPlace&) const = default;
};

template <class Json>
void to_json(Json& j, const NetworkPlace& p) {
    j = Json::object();
    j["name"] = p.name;
    j["path"] = p.path;
}

}  // namespace tarvok
