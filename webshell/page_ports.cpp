#include "webshell/page_ports.h"

#include "base/document_file.h"
#include "webshell/method_table.h"

namespace tarvok::webshell {

namespace {

DocumentFile& portsDocument() {
    static DocumentFile doc;
    return doc;
}

// A port of the registered range and above; anything else is not one we chose.
int portOf(const Json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return 0;
    const auto port = it->get<long long>();
    return port >= 1024 && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

PagePorts readPagePorts(const std::string& path) {
    if (path.empty()) return {};
    auto text = portsDocument().read(path);
    if (!text) return {};
    const Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object()) return {};
    return {portOf(doc, "main"), portOf(doc, "plugin")};
}

void rememberPagePorts(const std::string& path, PagePorts ports) {
    if (path.empty()) return;
    const PagePorts before = readPagePorts(path);
    if (before.main == ports.main && before.plugin == ports.plugin) return;
    Json doc = Json::object();
    doc["main"] = ports.main;
    doc["plugin"] = ports.plugin;
    (void)portsDocument().write(path, doc.dump(2));
}

}  // namespace tarvok::webshell
