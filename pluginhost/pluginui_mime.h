// The content types of plug-in folders' files: the process's table from extensions to types
// (types registered by the program, the common web types, then the system's own table in the
// registry's "Content Type" values), and a look at a file's first bytes for an extension that no
// table knows.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// Adds or replaces the type of `extension` (with its leading dot, any letter case) in the
// process's table, over whatever the system's table says. Fails for an extension without its dot
// or a type that is not "type/subtype".
Status addPluginMimeType(std::string_view extension, std::string_view type);

// The type of a file name's extension; none when no table knows it.
std::optional<std::string> pluginMimeTypeOf(std::string_view name);

// Once per process: ".mjs" is "text/javascript" and ".wasm" "application/wasm", whatever the
// system's table says; a failure goes to standard error as "[pluginui] 补注册 MIME %s→%s 失败：%v".
void registerPluginMimeTypes();

// What the first bytes of a file say it is (at most the first 512 count): the common document,
// image, audio, video, font and archive signatures, plain text, else "application/octet-stream".
std::string sniffContentType(std::string_view head);

}  // namespace tarvok
