/*
 * Keeps two port numbers in a JSON document; whatever can't be read as a port comes back as 0, so
 * callers get "none remembered" instead of an error.
 */
#include "webshell/page_ports.h"

#include "webshell/method_table.h"

namespace tarvok::webshell {

namespace {

// A port of the registered range and above; anything else is not one we chose.
int portOf(const Json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return 0;
    const auto port = it->get<long long>();
    // The range is checked before narrowing: 4295017296 cast to a 32-bit int first would pass as
    // 50000.
    return port >= 1024 && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

PagePorts PagePortsFile::read() {
    if (path_.empty()) return {};
    auto text = doc_.read(path_);
    if (!text) return {};
    // With exceptions off, bad JSON gives a discarded value, which the object check below turns
    // away.
    const Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object()) return {};
    return {portOf(doc, "main"), portOf(doc, "plugin")};
}

void PagePortsFile::remember(PagePorts ports) {
    if (path_.empty()) return;
    const PagePorts before = read();
    // A missing document reads as 0 and 0, so remembering two zeros creates none.
    if (before.main == ports.main && before.plugin == ports.plugin) return;
    Json doc = Json::object();
    doc["main"] = ports.main;
    doc["plugin"] = ports.plugin;
    (void)doc_.write(path_, doc.dump(2));
}

}  // namespace tarvok::webshell
