/*
 * Finds content types in three ways. A fixed table, filtered by group, maps extensions to types;
 * ContentTypeTable puts its added types before that table's web types and the Windows registry
 * after them; sniffContentType judges by leading bytes alone and uses neither. Table lookups go
 * through lowerDottedExtension, so stored and requested extensions compare alike. One mutex guards
 * the added types and the remembered registry answers.
 */
#include "webshell/content_types.h"

#include <map>
#include <mutex>

#include "base/extension.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "webshell/page_http.h"

namespace tarvok::webshell {

namespace {

constexpr unsigned kPage = kPageFileTypes | kWebTypes;  // every page file type is a web type too
constexpr unsigned kWeb = kWebTypes;
constexpr unsigned kPicture = kPictureTypes;
constexpr unsigned kMedia = kMediaTypes;
constexpr unsigned kDocument = kDocumentTypes;

// Both views point at string literals, so a type returned from the table stays valid for the whole
// run of the program.
struct TableEntry {
    std::string_view extension;  // lower case, with its dot
    std::string_view type;
    unsigned groups;
};

// Each extension once, with the groups it belongs to.
constexpr TableEntry kTable[] = {
    {".aac", "audio/aac", kMedia},
    {".avi", "video/x-msvideo", kMedia},
    {".avif", "image/avif", kWeb},
    {".bmp", "image/bmp", kWeb | kPicture | kDocument},
    {".css", "text/css; charset=utf-8", kPage},
    {".flac", "audio/flac", kMedia},
    {".flv", "video/x-flv", kMedia},
    {".gif", "image/gif", kPage | kPicture | kDocument},
    {".htm", "text/html; charset=utf-8", kWeb},
    {".html", "text/html; charset=utf-8", kPage},
    {".ico", "image/x-icon", kPage | kPicture},
    {".jpeg", "image/jpeg", kPage | kPicture | kDocument},
    {".jpg", "image/jpeg", kPage | kPicture | kDocument},
    {".js", "text/javascript; charset=utf-8", kPage},
    {".json", "application/json", kPage},
    {".m4a", "audio/mp4", kMedia},
    {".m4v", "video/mp4", kMedia},
    {".map", "application/json", kPage},
    {".mjs", "text/javascript; charset=utf-8", kPage},
    {".mkv", "video/x-matroska", kMedia},
    {".mov", "video/quicktime", kMedia},
    {".mp3", "audio/mpeg", kWeb | kMedia},
    {".mp4", "video/mp4", kWeb | kMedia},
    {".ogg", "audio/ogg", kWeb | kMedia},
    {".opus", "audio/ogg", kMedia},
    {".otf", "font/otf", kWeb},
    {".pdf", "application/pdf", kWeb | kDocument},
    {".png", "image/png", kPage | kPicture | kDocument},
    {".svg", "image/svg+xml", kPage | kPicture | kDocument},
    {".tif", "image/tiff", kDocument},
    {".tiff", "image/tiff", kDocument},
    {".ttf", "font/ttf", kPage},
    {".txt", "text/plain; charset=utf-8", kPage},
    {".wasm", "application/wasm", kPage},
    {".wav", "audio/wav", kWeb | kMedia},
    {".webm", "video/webm", kWeb | kMedia},
    {".webp", "image/webp", kPage | kPicture | kDocument},
    {".wma", "audio/x-ms-wma", kMedia},
    {".wmv", "video/x-ms-wmv", kMedia},
    {".woff", "font/woff", kPage},
    {".woff2", "font/woff2", kPage},
    {".xml", "text/xml; charset=utf-8", kWeb},
};

// The search ends at the first entry with this extension, even if its groups don't match. An
// extension must therefore stay in one entry carrying its full set of groups: ".htm" asked for
// with kPageFileTypes gives an empty view, with kWebTypes it gives the HTML type.
std::string_view typeOfExtension(std::string_view lowerExtension, unsigned groups) {
    for (const TableEntry& e : kTable)
        if (e.extension == lowerExtension) return (e.groups & groups) ? e.type : std::string_view();
    return {};
}

// The registry's "Content Type" of an extension: the user's classes, then the machine's.
std::optional<std::string> systemTypeOf(const std::string& ext) {
    const std::wstring key = L"Software\\Classes\\" + toWide(ext);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        UniqueHKey k = regOpen(root, key);
        if (!k) continue;
        // A missing or blank value does not end the search, so an empty entry in the user's
        // classes doesn't hide the machine's.
        if (auto type = regString(k.get(), L"Content Type"); type && !trim(*type).empty()) return trim(*type);
    }
    return std::nullopt;
}

// The empty string is refused too, which is how add() turns down "/html" and "text/".
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!isTokenChar(c)) return false;
    return true;
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view tableContentType(std::string_view name, unsigned groups) {
    return typeOfExtension(lowerDottedExtension(name), groups);
}

Status ContentTypeTable::add(std::string_view extension, std::string_view type) {
    if (extension.size() < 2 || extension.front() != '.' || !isToken(extension.substr(1)))
        return fail("扩展名必须以 . 开头：" + std::string(extension));
    // Only the part before ";" is checked: "text/html; charset=utf-8" is cut to "text/html" and
    // split at the slash into "text" and "html". Without a ";" find gives npos and the whole text
    // is taken.
    const std::string_view media = type.substr(0, type.find(';'));
    const size_t slash = media.find('/');
    if (slash == std::string_view::npos || !isToken(media.substr(0, slash)) ||
        !isToken(trimView(media.substr(slash + 1))))
        return fail("不是有效的媒体类型：" + std::string(type));
    std::lock_guard lock(mu_);
    // The type is stored with its parameters, under the same normalized key that typeOf looks up,
    // so ".JS" and ".js" share one entry.
    added_[lowerDottedExtension(extension)] = std::string(type);
    return {};
}

// The first source with an answer wins: added types, the table's web types, remembered registry
// answers, then the registry itself.
std::optional<std::string> ContentTypeTable::typeOf(std::string_view name) {
    const std::string ext = lowerDottedExtension(name);
    // A name without an extension, or with a bare dot, ends here and leaves no entry in system_.
    if (ext.size() < 2) return std::nullopt;
    {
        std::lock_guard lock(mu_);
        if (auto it = added_.find(ext); it != added_.end()) return it->second;
    }
    // A page's scripts, styles, images and fonts keep the web's own types whatever the system's
    // table says (some systems' tables call ".js" "text/plain", which a browser refuses to run).
    if (std::string_view web = typeOfExtension(ext, kWebTypes); !web.empty()) return std::string(web);
    {
        std::lock_guard lock(mu_);
        if (auto it = system_.find(ext); it != system_.end()) return it->second;
    }
    // The registry is read without holding mu_, so a slow read doesn't block other callers. Two
    // threads may both look up a new extension; the later one then just stores its answer over the
    // first.
    auto found = systemTypeOf(ext);
    std::lock_guard lock(mu_);
    // An absent type is stored as well, so unknown extensions don't reach the registry again. A
    // later registry change isn't seen by this table for an extension already remembered.
    system_[ext] = found;
    return found;
}

std::string sniffContentType(std::string_view head) {
    head = head.substr(0, 512);
    struct Signature {
        std::string_view bytes;
        const char* type;
    };
    // Entries with zero bytes are given an explicit length, because a view built from a plain
    // literal would stop at the first zero and match far too much.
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
    // In a RIFF file bytes 4 to 7 hold a size and bytes 8 to 11 name the kind, hence the minimum
    // of 12. An unlisted kind goes on to the later tests.
    if (head.size() >= 12 && startsWith(head, "RIFF")) {
        const std::string_view kind = head.substr(8, 4);
        if (kind == "WEBP") return "image/webp";
        if (kind == "WAVE") return "audio/wave";
        if (kind == "AVI ") return "video/avi";
    }
    // The first four bytes are the box's length and vary, so the mark is looked for at offset 4.
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return "video/mp4";

    // Markup, after leading blanks: a known opening tag followed by a blank or ">".
    size_t at = 0;
    while (at < head.size() && std::string_view(" \t\n\r\f").find(head[at]) != std::string_view::npos) ++at;
    const std::string_view start = head.substr(at);
    auto opens = [&](std::string_view tag) { return start.size() >= tag.size() && iequalsAscii(start.substr(0, tag.size()), tag); };
    static constexpr std::string_view kHtml[] = {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div",
                                                 "<font", "<table", "<a", "<style", "<title", "<b", "<body", "<br", "<p"};
    // The character after the tag keeps short tags from matching longer ones. For "<body>" the
    // entry "<b" is followed by "o" and passed over, then "<body" is followed by ">" and matches.
    // A tag that ends exactly at the end of the data doesn't count.
    for (std::string_view tag : kHtml) {
        if (!opens(tag) || start.size() == tag.size()) continue;
        const char next = start[tag.size()];
        if (next == ' ' || next == '>') return "text/html; charset=utf-8";
    }
    if (opens("<!--")) return "text/html; charset=utf-8";
    if (opens("<?xml")) return "text/xml; charset=utf-8";

    // Tab, line feed, form feed, carriage return and escape (0x1B) are let through as text, and so
    // are bytes from 0x80 up. Empty input has no byte to object to and comes out as plain text.
    for (unsigned char c : head)
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace tarvok::webshell
