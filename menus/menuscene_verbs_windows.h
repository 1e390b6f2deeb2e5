// The registry verbs of the right-click settings scenes ("file" = "*", "folder" = "Folder",
// "directory" = "Directory"): listed with their settings and their place, switched off and on
// with "LegacyDisable" and "ProgrammaticAccessOnly", and their individual settings written.
//
// A verb may have a copy under the current user's classes and one under the machine's. The shell
// sees the user's copy, the program's own menus read both, so a verb is one entry (settings from
// the user's copy when there is one) and every change goes to every copy: all copies are opened
// for writing before the first write, and when one cannot be (a machine-wide verb without
// administrator rights) nothing is written. Nothing is cached; every call reads the registry.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/handles.h"
#include "menus/menuscene_item.h"

namespace tarvok {

// The class whose "shell" key holds a scene's verbs; nothing for an unknown scene.
std::optional<std::string> menuSceneClass(const std::string& scene);

// The verbs of a scene: the user's in enumeration order, then the machine's not already listed
// (key names compared without letter case). Unknown scenes and unreadable keys give nothing.
std::vector<MenuSceneItem> collectSceneItems(const std::string& scene);
// One verb read from its key.
MenuSceneItem sceneItemFromKey(HKEY verbKey, const std::string& verbName);

// Every existing copy of a verb opened for querying and setting values, the user's first.
// Fails with "未知场景: %s" or "未找到菜单项 %s\shell\%s（或权限不足）".
Result<std::vector<UniqueHKey>> openSceneItemKeys(const std::string& scene, const std::string& keyName);

// A string value written (REG_SZ), or deleted when `text` is empty (a missing value is fine).
Status setRegValue(HKEY key, const wchar_t* name, const std::string& text);

// Switches a verb; a key name beginning "shellex:" switches an extension handler of the scene.
Status setMenuSceneItemEnabled(const std::string& scene, const std::string& keyName, bool enabled);
// Writes one setting ("icon", "command", "muiVerb", "extended", "position", "hasLUAshield",
// "neverDefault", "noWorkingDirectory") of a verb.
Status updateMenuSceneSetting(const std::string& scene, const std::string& keyName, const std::string& setting,
                              const std::string& value);

}  // namespace tarvok
