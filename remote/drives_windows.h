// One drive of the home view's list. Portable devices appear in the same list
// with `isDevice` set and their device root in `path`.
#pragma once
#include <cstdint>
#include <string>

namespace tarvok {

struct Drive {
    std::string letter;
    std::string label;
    bool isNetwork = false;
    std::string unc;
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;
    bool isDevice = false;
    std::string path;
};

template <class Json>
void to_json(Json& j, const Drive& d) {
    j = Json::object();
    j["letter"] = d.letter;
    j["label"] = d.label;
    j["isNetwork"] = d.isNetwork;
    j["unc"] = d.unc;
    j["totalBytes"] = d.totalBytes;
    j["freeBytes"] = d.freeBytes;
    j["isDevice"] = d.isDevice;
    j["path"] = d.path;
}

}  // namespace tarvok
