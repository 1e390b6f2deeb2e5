/*
 * Reads markup into a tree in one forward pass. `decodeXMLTree` recognises the piece at `pos`,
 * moves `pos` past it and passes start tags, end tags and text to a `TreeBuilder`. The builder
 * keeps the chain of open elements and attaches whatever arrives to the innermost one. Comments,
 * processing instructions and declarations are skipped, and entities are decoded in attribute
 * values and plain text but not in CDATA sections.
 */
#include "menus/xml_tree.h"

#include <deque>

#include "base/text.h"

namespace tarvok {

const XmlNode* XmlNode::child(std::string_view childName) const {
    for (const auto& c : children) {
        if (c.name == childName) return &c;
    }
    return nullptr;
}

std::optional<std::string> XmlNode::attr(std::string_view attrName) const {
    auto it = attrs.find(std::string(attrName));
    if (it == attrs.end()) return std::nullopt;
    return it->second;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts at the last colon, so "a:b" gives "b" and an attribute "xmlns:x" is stored as "x".
std::string localName(std::string_view name) {
    const size_t colon = name.rfind(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Appends nothing for zero, surrogates and values above 0x10FFFF, which makes the caller keep the
// reference as written. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The five predefined entities and character references; anything else stays as written.
std::string decodeEntities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i + 1);
        // A semicolon more than 12 characters on is taken as unrelated, so a bare "&" in running
        // text stays literal. The longest plain reference, "&#x10FFFF;", has its semicolon at
        // distance 9.
        if (semi == std::string_view::npos || semi - i > 12) {
            out += '&';
            continue;
        }
        const std::string_view name = s.substr(i + 1, semi - i - 1);
        std::string rep;
        if (name == "lt") rep = "<";
        else if (name == "gt") rep = ">";
        else if (name == "amp") rep = "&";
        else if (name == "quot") rep = "\"";
        else if (name == "apos") rep = "'";
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            // With no digits `end` stays null, and with trailing characters it stops short of the
            // terminator; both "&#x;" and "&#12z;" therefore leave `rep` empty.
            const unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (end && *end == '\0') appendUtf8(rep, cp);
        }
        // Only the "&" is copied here; the following characters go through the loop as ordinary
        // text.
        if (rep.empty()) {
            out += '&';
            continue;
        }
        out += rep;
        // Continues after the semicolon without rescanning the replacement, so "&amp;lt;" becomes
        // "&lt;" and not "<".
        i = semi;
    }
    return out;
}

// `open_` holds raw pointers into the tree. They stay valid because children are added only to the
// innermost open element: a vector that reallocates holds closed elements only. Orphans sit in a
// deque because its `push_back` does not move existing elements.
class TreeBuilder {
public:
    void start(XmlNode node, bool selfClosing) {
        XmlNode* placed = nullptr;
        if (!open_.empty()) {
            open_.back()->children.push_back(std::move(node));
            placed = &open_.back()->children.back();
        } else if (!root_) {
            root_ = std::move(node);
            placed = &*root_;
        } else {
            orphans_.push_back(std::move(node));  // a later top-level element: read, kept out of the tree
            placed = &orphans_.back();
        }
        // A self-closing element has no end tag to pop it, so pushing it would make later siblings
        // its children.
        if (!selfClosing) open_.push_back(placed);
    }
    void end() {
        // A surplus end tag is ignored. Names are not compared, so the end tag in "<a><b></a>"
        // closes `b`.
        if (!open_.empty()) open_.pop_back();
    }
    void text(std::string_view raw, bool decode) {
        // Text outside any element, such as line breaks around the root, is dropped.
        if (open_.empty()) return;
        const std::string piece = trim(decode ? decodeEntities(raw) : std::string(raw));
        if (piece.empty()) return;
        std::string& t = open_.back()->text;
        // Pieces split by a child or a comment are joined here: "<a> x <b/> y </a>" gives `a` the
        // text "x y".
        if (!t.empty()) t += ' ';
        t += piece;
    }
    std::optional<XmlNode> take() { return std::move(root_); }

private:
    std::optional<XmlNode> root_;
    std::deque<XmlNode> orphans_;
    std::vector<XmlNode*> open_;
};

std::unexpected<Error> syntaxError(size_t pos) { return fail("XML 格式错误（位置 " + std::to_string(pos) + "）"); }

}  // namespace

Result<std::optional<XmlNode>> decodeXMLTree(std::string_view doc) {
    // Positions in error messages count from after the byte order mark.
    if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
    TreeBuilder tree;
    size_t pos = 0;
    const size_t n = doc.size();
    while (pos < n) {
        if (doc[pos] != '<') {
            size_t next = doc.find('<', pos);
            if (next == std::string_view::npos) next = n;
            tree.text(doc.substr(pos, next - pos), true);
            pos = next;
            continue;
        }
        const std::string_view rest = doc.substr(pos);
        // The comment and CDATA tests must come before the general "<!" test, which would also
        // match them and stop at the wrong ">".
        if (rest.starts_with("<!--")) {
            const size_t e = doc.find("-->", pos + 4);
            if (e == std::string_view::npos) return syntaxError(pos);
            pos = e + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            const size_t e = doc.find("]]>", pos + 9);
            if (e == std::string_view::npos) return syntaxError(pos);
            tree.text(doc.substr(pos + 9, e - pos - 9), false);
            pos = e + 3;
        } else if (rest.starts_with("<?")) {
            const size_t e = doc.find("?>", pos + 2);
            if (e == std::string_view::npos) return syntaxError(pos);
            pos = e + 2;
        } else if (rest.starts_with("<!")) {
            // A declaration, possibly with an internal subset in brackets.
            int depth = 0;
            // A ">" inside brackets does not end the declaration: in `<!DOCTYPE a [<!ENTITY b
            // "c">]>` the first one is met at depth 1 and passed over.
            size_t i = pos + 2;
            for (; i < n; ++i) {
                if (doc[i] == '[') ++depth;
                else if (doc[i] == ']') --depth;
                else if (doc[i] == '>' && depth <= 0) break;
            }
            if (i >= n) return syntaxError(pos);
            pos = i + 1;
        } else if (rest.starts_with("</")) {
            const size_t e = doc.find('>', pos + 2);
            if (e == std::string_view::npos) return syntaxError(pos);
            tree.end();
            pos = e + 1;
        } else {
            size_t i = pos + 1;
            while (i < n && !isBlank(doc[i]) && doc[i] != '>' && doc[i] != '/') ++i;
            // An empty name, as in "<>" or "< a", is an error.
            if (i == pos + 1) return syntaxError(pos);
            XmlNode node;
            node.name = localName(doc.substr(pos + 1, i - pos - 1));
            bool selfClosing = false;
            bool closed = false;
            while (i < n) {
                while (i < n && isBlank(doc[i])) ++i;
                if (i >= n) break;
                if (doc[i] == '>') {
                    closed = true;
                    ++i;
                    break;
                }
                if (doc[i] == '/') {
                    if (i + 1 < n && doc[i + 1] == '>') {
                        selfClosing = closed = true;
                        i += 2;
                        break;
                    }
                    // A slash not followed by ">" is skipped, which also keeps the loop advancing.
                    ++i;
                    continue;
                }
                const size_t nameStart = i;
                while (i < n && !isBlank(doc[i]) && doc[i] != '=' && doc[i] != '>' && doc[i] != '/') ++i;
                const std::string attrName = localName(doc.substr(nameStart, i - nameStart));
                while (i < n && isBlank(doc[i])) ++i;
                // Stays empty for an attribute without "=", so `<a b>` stores `b` as "".
                std::string value;
                if (i < n && doc[i] == '=') {
                    ++i;
                    while (i < n && isBlank(doc[i])) ++i;
                    if (i < n && (doc[i] == '"' || doc[i] == '\'')) {
                        const char q = doc[i];
                        // Searches for the same quote character, so the value may contain ">" or
                        // the other kind of quote.
                        const size_t e = doc.find(q, i + 1);
                        if (e == std::string_view::npos) return syntaxError(pos);
                        value = decodeEntities(doc.substr(i + 1, e - i - 1));
                        i = e + 1;
                    } else {
                        const size_t vs = i;
                        while (i < n && !isBlank(doc[i]) && doc[i] != '>') ++i;
                        value = decodeEntities(doc.substr(vs, i - vs));
                    }
                }
                if (!attrName.empty()) node.attrs[attrName] = std::move(value);
            }
            // The input ended inside the tag. `pos` still points at its "<", so the error names
            // where the tag began.
            if (!closed) return syntaxError(pos);
            tree.start(std::move(node), selfClosing);
            pos = i;
        }
    }
    return tree.take();
}

}  // namespace tarvok
