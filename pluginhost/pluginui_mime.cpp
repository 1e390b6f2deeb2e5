/*
 * Finds content types for plug-in files, by extension or by the first bytes of their content. A
 * lookup by extension tries the types registered by the program, then the built-in web types, then
 * the Windows registry, whose answers are kept for the life of the process. One mutex guards the
 * registered and remembered types; the web types never change and are read without it. Sniffing
 * uses none of these tables.
 */
#include "pluginhost/pluginui_mime.h"

#include <array>
#include <map>
#include <mutex>

#include "base/console.h"
#include "base/extension.h"
#include "base/registry_windows.h"
#include "base/text.h"

namespace tarvok {

namespace {

// The web's own types: a page's scripts, styles, images and fonts keep these whatever the
// system's table says (some systems' tables call ".js" "text/plain", which a browser refuses to
// run as a script).
const std::map<std::string, std::string, std::less<>>& webTypes() {
    // Built once on first use, which the language makes thread-safe.
    static const std::map<std::string, std::string, std::less<>> types = {
        {".avif", "image/avif"},        {".bmp", "image/bmp"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},          {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".ico", "image/x-icon"},       {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},         {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},  {".map", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".mp3", "audio/mpeg"},         {".mp4", "video/mp4"},
        {".ogg", "audio/ogg"},          {".otf", "font/otf"},
        {".pdf", "application/pdf"},    {".png", "image/png"},
        {".svg", "image/svg+xml"},      {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},  {".wav", "audio/wav"},
        {".webm", "video/webm"},        {".webp", "image/webp"},
        {".woff", "font/woff"},         {".woff2", "font/woff2"},
        {".xml", "text/xml; charset=utf-8"},
    };
    return types;
}

// The process's table: what the program registered, and what the system's table said of each
// extension asked about so far (none: it has no type there).
struct MimeTable {
    // Guards both maps below.
    std::mutex mu;
    std::map<std::string, std::string> registered;
    std::map<std::string, std::optional<std::string>> system;
};
MimeTable& table() {
    static MimeTable t;
    return t;
}

// The registry's "Content Type" of an extension: the user's classes, then the machine's.
std::optional<std::string> systemTypeOf(const std::string& ext) {
    // For ".foo" this is "Software\Classes\.foo" under either root.
    const std::wstring key = L"Software\\Classes\\" + toWide(ext);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        UniqueHKey k = regOpen(root, key);
        if (!k) continue;
        // A blank value counts as missing, so a blank entry of the user still lets the machine's
        // be found.
        if (auto type = regString(k.get(), L"Content Type"); type && !trim(*type).empty()) return trim(*type);
    }
    return std::nullopt;
}

// True for a non-empty run of printable ASCII without blanks or separators: "x-icon" passes, while
// "a b", "a/b" and non-ASCII text fail.
bool tokenChars(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?=").find(char(c)) != std::string_view::npos)
            return false;
    return true;
}

// substr stops at the end of s, so an s shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Status addPluginMimeType(std::string_view extension, std::string_view type) {
    if (extension.size() < 2 || extension.front() != '.' || !tokenChars(extension.substr(1)))
        return fail("扩展名必须以 . 开头：" + std::string(extension));
    // Only the part before ";" is checked. For "text/plain; charset=utf-8" that is "text/plain",
    // yet the whole string is stored, parameters unchecked.
    const std::string_view media = type.substr(0, type.find(';'));
    const size_t slash = media.find('/');
    if (slash == std::string_view::npos || !tokenChars(media.substr(0, slash)) || !tokenChars(trim(std::string(media.substr(slash + 1)))))
        return fail("不是有效的媒体类型：" + std::string(type));
    std::lock_guard lock(table().mu);
    // The key goes through the same function as in pluginMimeTypeOf, so both sides agree on its
    // form. A second registration replaces the first.
    table().registered[lowerDottedExtension(extension)] = std::string(type);
    return {};
}

std::optional<std::string> pluginMimeTypeOf(std::string_view name) {
    const std::string ext = lowerDottedExtension(name);
    // No extension, or a lone ".", has no type.
    if (ext.size() < 2) return std::nullopt;
    MimeTable& t = table();
    {
        std::lock_guard lock(t.mu);
        if (auto it = t.registered.find(ext); it != t.registered.end()) return it->second;
    }
    // Asked before the registry, so a system entry can't change the type of a script or style.
    if (auto it = webTypes().find(ext); it != webTypes().end()) return it->second;
    {
        std::lock_guard lock(t.mu);
        if (auto it = t.system.find(ext); it != t.system.end()) return it->second;
    }
    // The registry is read with the lock released, so it doesn't hold up other lookups. Two
    // threads may both read the same extension; the later one just stores its answer over the
    // first.
    auto found = systemTypeOf(ext);
    std::lock_guard lock(t.mu);
    // A missing type is remembered too, so a registry change made after the first question isn't
    // seen by this process.
    t.system[ext] = found;
    return found;
}

// Registered types win over the web types, so after this call ".mjs" is plain "text/javascript",
// without the charset the web table gives it. Later calls do nothing, even if an addition failed.
void registerPluginMimeTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        static constexpr std::array<std::pair<const char*, const char*>, 2> kTypes = {{
            {".mjs", "text/javascript"},
            {".wasm", "application/wasm"},
        }};
        for (const auto& [ext, type] : kTypes)
            if (auto added = addPluginMimeType(ext, type); !added)
                writeStderr(std::string("[pluginui] 补注册 MIME ") + ext + "→" + type + " 失败：" + added.error().message() + "\n");
    });
}

// Tests run from the most certain to the least: fixed signatures, container formats, markup, then
// a search for control bytes that tells binary from text. The first match decides.
std::string sniffContentType(std::string_view head) {
    // Bytes past the first 512 have no say, so a control byte at offset 600 doesn't make the
    // content binary.
    head = head.substr(0, 512);
    struct Signature {
        std::string_view bytes;
        const char* type;
    };
    // Signatures that hold a zero byte give their length explicitly; built from a plain literal,
    // the view would end at the first zero, and one starting with zero would be empty and match
    // everything.
    static constexpr Signature kExact[] = {
        {"%PDF-", "application/pdf"},
        {"%!PS-Adobe-", "application/postscript"},
        {"\xFE\xFF", "text/plain; charset=utf-16be"},
        {"\xFF\xFE", "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {"\x89PNG\r\n\x1A\n", "image/png"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"BM", "image/bmp"},
        {std::string_view("\0\0\1\0", 4), "image/x-icon"},
        {"ID3", "audio/mpeg"},
        {std::string_view("OggS\0", 5), "application/ogg"},
        {std::string_view("MThd\0\0\0\6", 8), "audio/midi"},
        {"\x1A\x45\xDF\xA3", "video/webm"},
        {"wOFF", "font/woff"},
        {"wOF2", "font/woff2"},
        {"OTTO", "font/otf"},
        {std::string_view("\0\1\0\0", 4), "font/ttf"},
        {"PK\x03\x04", "application/zip"},
        {"\x1F\x8B\x08", "application/x-gzip"},
        {"Rar!\x1A\x07", "application/x-rar-compressed"},
        {std::string_view("\0asm", 4), "application/wasm"},
    };
    for (const auto& s : kExact)
        if (startsWith(head, s.bytes)) return s.type;
    // A RIFF file has its tag in bytes 0 to 3, a size in 4 to 7 and its kind in 8 to 11. An
    // unlisted kind falls through to the tests below.
    if (head.size() >= 12 && startsWith(head, "RIFF")) {
        const std::string_view kind = head.substr(8, 4);
        if (kind == "WEBP") return "image/webp";
        if (kind == "WAVE") return "audio/wave";
        if (kind == "AVI ") return "video/avi";
    }
    // The box type follows a four-byte length, so it is looked for at offset 4, whatever that
    // length is.
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return "video/mp4";

    // Markup, after leading blanks: a known opening tag followed by a blank or ">".
    size_t at = 0;
    while (at < head.size() && std::string_view(" \t\n\r\f").find(head[at]) != std::string_view::npos) ++at;
    const std::string_view start = head.substr(at);
    auto opens = [&](std::string_view tag) { return start.size() >= tag.size() && iequalsAscii(start.substr(0, tag.size()), tag); };
    static constexpr std::string_view kHtml[] = {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div",
                                                 "<font", "<table", "<a", "<style", "<title", "<b", "<body", "<br", "<p"};
    for (std::string_view tag : kHtml) {
        // A tag that ends the data has no next character to judge by and is skipped. That
        // character also keeps "<body>" from matching "<b"; it matches its own entry later in the
        // list.
        if (!opens(tag) || start.size() == tag.size()) continue;
        const char next = start[tag.size()];
        if (next == ' ' || next == '>') return "text/html; charset=utf-8";
    }
    // A comment opener or XML declaration needs no character after it.
    if (opens("<!--")) return "text/html; charset=utf-8";
    if (opens("<?xml")) return "text/xml; charset=utf-8";

    // Tab, line feed, form feed, carriage return and escape (0x1B) are left out of these ranges,
    // since text may hold them. Bytes from 0x80 up pass as text too.
    for (unsigned char c : head)
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return "application/octet-stream";
    // Empty content ends here as well, since no test above matches it.
    return "text/plain; charset=utf-8";
}

}  // namespace tarvok
