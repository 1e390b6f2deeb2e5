// One entry of the drive list: a local or network volume by its letter, or a
// connected portable device by its root path. The drive list (remote/) fills
// it; the device owner (transfer/) reports its devices in the same form.
#pragma once
#include <cstdint>
#include <string>

namespace tarvok {

struct Drive {
    std::string letter;  // one upper-case letter, no colon
    std::string label;
    bool isNetwork = false;
    std::string unc;  // remote path of a network drive
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;  // available to the calling user; 0 with totalBytes when the query fails
    bool isDevice = false;
    std::string path;  // device root path of a portable device

    bool operator==(const Drive&) const = default;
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
