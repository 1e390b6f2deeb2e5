#include "fs/textfile.h"

#include "base/paths.h"
#include "base/text.h"
#include "base/text_codecs.h"
#include "fs/fileop_state.h"
#include "fs/itemstat_windows.h"
#include "fs/location_owner.h"
#include "fs/names.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"
#include "fs/wholefile_windows.h"

namespace tarvok {

namespace {

bool knownEncoding(std::string_view e) { return e == "utf8" || e == "utf16le" || e == "utf16be" || e == "gb18030"; }

// A name without its letter case, "-" and "_": "UTF-8" and "utf_8" are "utf8".
std::string encodingKey(std::string_view name) {
    std::string key;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        key += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return key;
}

// Whether a key names an encoding other than the four: the families of names by which encodings
// go (Unicode forms, ISO and Windows code pages, ASCII, the Chinese, Japanese and Korean sets).
bool namesOtherEncoding(std::string_view key) {
    auto digitAfter = [&](std::string_view prefix) {
        return key.starts_with(prefix) && key.size() > prefix.size() && key[prefix.size()] >= '0' && key[prefix.size()] <= '9';
    };
    static constexpr std::string_view kPrefixes[] = {"utf", "ucs", "iso8859", "iso2022", "latin", "ascii", "usascii",
                                                     "gbk", "gb2312", "big5", "shiftjis", "sjis", "euc", "koi8",
                                                     "macintosh", "tis620", "ksc5601"};
    for (std::string_view p : kPrefixes)
        if (key.starts_with(p)) return true;
    return digitAfter("windows") || digitAfter("cp") || digitAfter("ibm");
}

// The names an encoding goes by in messages.
std::string encodingLabel(std::string_view e) {
    if (e == "utf16le") return "UTF-16 LE";
    if (e == "utf16be") return "UTF-16 BE";
    if (e == "gb18030") return "GB18030";
    return "UTF-8";
}

}  // namespace

Result<std::string> textEncodingNamed(std::string_view name) {
    const std::string_view trimmed = trimView(name);
    if (trimmed.empty()) return std::string();
    const std::string key = encodingKey(trimmed);
    if (knownEncoding(key)) return key;
    if (namesOtherEncoding(key))
        return fail("不支持的编码「" + std::string(name) + "」（可用 utf8、utf16le、utf16be、gb18030）");
    return std::string("utf8");
}

DecodedText decodeTextFile(std::string_view bytes) {
    DecodedText d;
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (bytes.size() >= 2 && starts("\xFF\xFE")) {
        d.encoding = "utf16le";
        d.mark = true;
        d.content = decodeUtf16(bytes.substr(2), false);
    } else if (bytes.size() >= 2 && starts("\xFE\xFF")) {
        d.encoding = "utf16be";
        d.mark = true;
        d.content = decodeUtf16(bytes.substr(2), true);
    } else if (bytes.size() >= 3 && starts("\xEF\xBB\xBF")) {
        d.encoding = "utf8";
        d.mark = true;
        d.content = std::string(bytes.substr(3));
    } else if (!isValidUtf8(bytes)) {
        if (auto gb = decodeGb18030(bytes)) {
            d.encoding = "gb18030";
            d.content = std::move(*gb);
        } else {
            d.encoding = "utf8";
            d.content = std::string(bytes);
        }
    } else {
        d.encoding = "utf8";
        d.content = std::string(bytes);
    }
    // The page receives valid UTF-8 only (invalid bytes reach it as U+FFFD): content that is not
    // valid UTF-8, or does not encode back to the same bytes, has lost something on the way.
    if (isValidUtf8(d.content)) {
        auto again = encodeTextFile(d.content, d.encoding, d.mark);
        d.lossless = again && *again == bytes;
    }
    return d;
}

Result<std::string> encodeTextFile(std::string_view content, std::string_view encoding, bool utf8Mark) {
    if (encoding == "gb18030") {
        auto bytes = encodeGb18030(content);
        if (!bytes) return fail("编码为 GB18030 失败: " + bytes.error().message());
        return bytes;
    }
    if (encoding == "utf16le" || encoding == "utf16be") return encodeUtf16(content, encoding == "utf16be", true);
    std::string out = utf8Mark ? "\xEF\xBB\xBF" : "";
    out.append(content);
    return out;
}

Result<TextFileContent> ReadTextFile(const LocationOwners& owners, const std::string& path) {
    const std::string p = trim(path);
    if (p.empty()) return fail(std::string(kEmptyPathMessage));
    auto owned = owners.ownerOfPath(p);
    if (!owned) return fail(owned.error());
    std::string bytes;
    if (owned->owner) {
        auto got = owned->owner->contents->readBytes(owned->path, owned->kind == LocationKind::Device ? 0 : kTextReadLimit);
        if (!got) return fail(got.error());
        bytes = std::move(*got);
    } else {
        auto f = openForRead(owned->path);
        if (!f) return fail(f.error());
        if (f->isDir) return fail("目标是文件夹");
        if (f->size > kTextReadLimit) return fail("文件超过 8MB，暂不支持内置编辑器打开");
        auto got = readOpened(*f);
        if (!got) return fail(got.error());
        bytes = std::move(*got);
    }
    DecodedText d = decodeTextFile(bytes);
    return TextFileContent{std::move(d.content), std::move(d.encoding)};
}

Status WriteTextFile(const LocationOwners& owners, const std::string& path, const std::string& content,
                     const std::string& encoding) {
    const std::string p = trim(path);
    if (p.empty()) return fail(std::string(kEmptyPathMessage));
    auto asked = textEncodingNamed(encoding);  // "" asks for the file's own
    if (!asked) return fail(asked.error());
    auto owned = owners.ownerOfPath(p);
    if (!owned) return fail(owned.error());
    if (owned->kind == LocationKind::ExtFs) return fail(errReadOnlyLocation);
    if (owned->owner) return owned->owner->contents->writeText(owned->path, content, *asked);
    const std::string& target = owned->path;

    // A link is never replaced by a regular file (the save goes by name, so it would take the
    // link's place and leave what it points to as it was).
    auto present = statNoFollow(target);
    if (present && isLinkItem(target, present->attributes))
        return fail("目标是链接（符号链接或联接点），保存会用普通文件替换链接，已取消保存（请打开链接指向的文件）");
    if (!present) {
        // A new file: its name passes the same check as every new item ("CON", "nul.txt" and
        // "name." would name a device or another file than the one written).
        const std::string name = baseName(target);
        auto valid = validateName(name);
        if (!valid) return fail(std::move(valid.error()));
        if (name.back() == ' ') return fail("名称不能以句点或空格结尾");  // the system would drop it
    }

    // What is there now decides the form of the new bytes, and whether writing is safe.
    bool exists = false, utf8Mark = false;
    std::string enc = asked->empty() ? "utf8" : *asked;
    auto f = openForRead(target);
    if (!f && itemExists(target)) return fail(f.error());  // there, but not readable: never replaced blind
    if (f) {
        exists = true;
        if (f->isDir) return fail("目标是文件夹");
        if (f->attributes & FILE_ATTRIBUTE_READONLY) return fail("文件为只读，无法保存（请先去掉只读属性）");
        if (f->size <= kTextReadLimit) {
            auto old = readOpened(*f);
            if (!old) return fail(old.error());
            DecodedText prior = decodeTextFile(*old);
            if (!prior.lossless)
                return fail("文件中有按 " + encodingLabel(prior.encoding) +
                            " 无法原样保留的字节，保存会改动或丢失它们，已取消保存（可另存为新文件）");
            if (asked->empty()) enc = prior.encoding;
            utf8Mark = enc == "utf8" && prior.encoding == "utf8" && prior.mark;
        }
    }
    if (f) f->handle.reset();  // the file is replaced by name: no handle of ours stays open on it
    auto bytes = encodeTextFile(content, enc, utf8Mark);
    if (!bytes) return fail(bytes.error());
    auto done = replaceFileContents(target, *bytes, ".tarvok-txt-", exists);
    if (!done) return fail(done.error().error);
    return {};
}

}  // namespace tarvok
