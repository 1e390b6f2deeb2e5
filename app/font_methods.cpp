// Page methods of the interface fonts.
#include "app/file_service.h"
#include "app/font_settings.h"

namespace tarvok {

namespace {

// The page bridge keeps key order; the settings document's part is a plain map.
nlohmann::json plain(const webshell::Json& j) { return nlohmann::json::parse(j.dump(), nullptr, false); }
webshell::Json ordered(const nlohmann::json& j) { return webshell::Json::parse(j.dump(), nullptr, false); }

}  // namespace

void bindFontMethods(webshell::MethodTable& table) {
    using webshell::bindMethod;
    using Json = webshell::Json;
    bindMethod(table, "FontModules", [] { return fontModules(); });
    bindMethod(table, "GetFontSettings", [] { return ordered(fontSettings()); });
    bindMethod(table, "SetFontModule", [](std::string id, Json setting) { return setFontModule(id, plain(setting)); });
    bindMethod(table, "SetAllFontSettings", [](Json map) { return setAllFontSettings(plain(map)); });
    bindMethod(table, "ResetAllFontSettings", [] { return resetAllFontSettings(); });
    bindMethod(table, "ListCustomFonts", [] { return listCustomFonts(); });
    bindMethod(table, "ImportFontFile", [](std::string path) { return importFontFile(path); });
    bindMethod(table, "DeleteCustomFont", [](std::string file) { return deleteCustomFont(file); });
    bindMethod(table, "GetCustomFontDataURL", [](std::string file) { return customFontDataURL(file); });
    bindMethod(table, "ExportFontSettings", [] { return exportFontSettings(); });
    bindMethod(table, "ImportFontSettings", [](std::string doc) { return importFontSettings(doc); });
    bindMethod(table, "ListSystemFonts", [] { return listSystemFonts(); });
}

}  // namespace tarvok
