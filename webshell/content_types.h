// The content types of the files the loopback servers answer with: one table from extensions to
// types, in which each server looks only at the groups it serves; the plug-in origin's table,
// which its owner extends and which falls back to the system's own table; and a look at a file's
// first bytes for an extension no table knows.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok::webshell {

// The groups of the table: who types files by them.
enum ContentTypeGroup : unsigned {
    kPageFileTypes = 1u << 0,     // the page's own embedded files
    kWebTypes = 1u << 1,          // what a plug-in page loads from its folder: the page files' types and more
    kPictureTypes = 1u << 2,      // the pictures a browser shows by itself
    kMediaTypes = 1u << 3,        // audio and video a browser plays
    kDocumentTypes = 1u << 4,     // what a plug-in page reads raw from its bound files
};

// The type of the extension of `name` (after the last "." of its last element, any letter case)
// in one of `groups`; empty when none of them has it.
std::string_view tableContentType(std::string_view name, unsigned groups);

// A server's table over the system's: the types its owner added, the web types of the table above,
// then the system's table (the registry's "Content Type" of the extension, the user's classes
// before the machine's), which is read once per extension asked about.
class ContentTypeTable {
public:
    // Adds or replaces the type of `extension` (with its leading dot, any letter case), over what
    // the system's table says. Fails for an extension without its dot or a type that is not
    // "type/subtype".
    Status add(std::string_view extension, std::string_view type);
    // The type of a file name's extension; none when no table knows it.
    std::optional<std::string> typeOf(std::string_view name);

private:
    std::mutex mu_;
    std::map<std::string, std::string> added_;
    std::map<std::string, std::optional<std::string>> system_;  // none: the system has no type for it
};

// What the first bytes of a file say it is (at most the first 512 count): the common document,
// image, audio, video, font and archive signatures, plain text, else "application/octet-stream".
std::string sniffContentType(std::string_view head);

}  // namespace tarvok::webshell
