// The interface fonts: the fixed table of font modules, the stored choice per module (the
// "fontSettings" part of the settings document), custom font files in the "fonts" folder beside
// the executable, installed font families, and the export document that carries the choice to
// another machine.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct FontModuleInfo {
    std::string id, name, description, defaultFont;
    int defaultSize = 0;
};
void to_json(nlohmann::ordered_json& j, const FontModuleInfo& m);

struct FontInfo {
    std::string family;
    std::string file;  // the file name in the fonts folder; empty for installed fonts
    bool custom = false;
};
void to_json(nlohmann::ordered_json& j, const FontInfo& f);

const std::vector<FontModuleInfo>& fontModules();
bool isFontModule(std::string_view id);

class SettingsStore;

// The stored map module id -> {"family", "size", "weight"} (an empty object when none), in the
// settings document of `settings`, as are the changes below.
nlohmann::json fontSettings(SettingsStore& settings);
// A blank family removes the module's entry; otherwise family (untrimmed), size and weight.
Status setFontModule(SettingsStore& settings, const std::string& id, const nlohmann::json& setting);
Status setAllFontSettings(SettingsStore& settings, const nlohmann::json& map);  // an empty map removes the part
Status resetAllFontSettings(SettingsStore& settings);

// "fonts" beside the executable; `fontsDir` is empty when the folder doesn't exist.
std::string fontsDirPath();
std::string fontsDir();
Result<std::string> fontsDirCreate();

// A font file name ends in .ttf, .otf, .woff or .woff2 (any case).
bool isFontFileName(std::string_view name);
// A plain file name: no folder separators, no drive, no "." or "..", no control characters.
bool isPlainFileName(std::string_view name);

Result<std::vector<FontInfo>> listCustomFonts();
Result<std::string> importFontFile(std::string_view path);
Status deleteCustomFont(std::string_view file);
Result<std::string> customFontDataURL(std::string_view file);

Result<std::string> exportFontSettings(SettingsStore& settings);
Status importFontSettings(SettingsStore& settings, std::string_view text);

// Installed families from the machine's and the user's font registrations.
std::vector<FontInfo> listSystemFonts();
// The family of a font registration's value name ("Arial (TrueType)" -> "Arial").
std::string fontFamilyOfValueName(std::string_view name);

}  // namespace tarvok
