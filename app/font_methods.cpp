// Page methods of the interface fonts.
#include "app/file_service.h"
#include "app/font_settings.h"
#include "app/system_settings.h"

namespace tarvok {

namespace {

// The page bridge keeps key order; the settings document's part is a plain map.
nlohmann::json plain(const webshell::Json& j) { return nlohmann::json::parse(j.dump(), nullptr, false); }
// Goes through text, with parse exceptions switched off: a text that doesn't parse comes back as a
// discarded value instead of throwing.
webshell::Json ordered(const nlohmann::json& j) { return webshell::Json::parse(j.dump(), nullptr, false); }

}  // namespace

// Each lambda that needs the settings captures the shared pointer by value, so the store lives as
// long as the table holds these methods. The others work without it, on the fixed module table,
// the fonts folder or the registry.
void bindFontMethods(webshell::MethodTable& table, std::shared_ptr<SettingsStore> settings) {
    using webshell::bindMethod;
    using Json = webshell::Json;
    bindMethod(table, "FontModules", [] { return fontModules(); });
    bindMethod(table, "GetFontSettings", [settings] { return ordered(fontSettings(*settings)); });
    // A setting that isn't an object is passed on as it is; setFontModule treats it like a blank
    // family and removes the module's entry.
    bindMethod(table, "SetFontModule",
               [settings](std::string id, Json setting) { return setFontModule(*settings, id, plain(setting)); });
    bindMethod(table, "SetAllFontSettings", [settings](Json map) { return setAllFontSettings(*settings, plain(map)); });
    bindMethod(table, "ResetAllFontSettings", [settings] { return resetAllFontSettings(*settings); });
    bindMethod(table, "ListCustomFonts", [] { return listCustomFonts(); });
    bindMethod(table, "ImportFontFile", [](std::string path) { return importFontFile(path); });
    bindMethod(table, "DeleteCustomFont", [](std::string file) { return deleteCustomFont(file); });
    bindMethod(table, "GetCustomFontDataURL", [](std::string file) { return customFontDataURL(file); });
    bindMethod(table, "ExportFontSettings", [settings] { return exportFontSettings(*settings); });
    // The document arrives as raw text, not as page JSON, so importFontSettings does the parsing
    // and words its own errors.
    bindMethod(table, "ImportFontSettings", [settings](std::string doc) { return importFontSettings(*settings, doc); });
    bindMethod(table, "ListSystemFonts", [] { return listSystemFonts(); });
}

}  // namespace tarvok
