// Page methods of the interface fonts.
#include "app/file_service.h"
#include "app/font_settings.h"

namespace tarvok {

void bindFontMethods(webshell::MethodTable& table) {
    using webshell::bindMethod;
    using Json = nlohmann::json;
    bindMethod(table, "FontModules", [] { return fontModules(); });
    bindMethod(table, "GetFontSettings", [] { return fontSettings(); });
    bindMethod(table, "SetFontModule", [](std::string id, Json setting) { return setFontModule(id, setting); });
    bindMethod(table, "SetAllFontSettings", [](Json map) { return setAllFontSettings(map); });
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
