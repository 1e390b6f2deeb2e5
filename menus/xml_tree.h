// A small XML tree for the program's own embedded documents: elements by local name, their
// attributes, their trimmed character data and their child elements. The reader is tolerant (end
// tags are not matched against their start tags, unknown entities stay as written).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct XmlNode {
    std::string name;                          // local name, without a namespace prefix
    std::map<std::string, std::string> attrs;  // by local name; a repeated attribute keeps its last value
    std::string text;                          // trimmed character pieces joined by single spaces
    std::vector<XmlNode> children;

    // The first child element of that name, or nullptr.
    const XmlNode* child(std::string_view childName) const;
    // The attribute's value, or nothing when absent.
    std::optional<std::string> attr(std::string_view attrName) const;
};

// The document's root element (the first top-level element); nothing for a document without
// elements. Malformed markup (an unclosed tag, comment or section) is an error.
Result<std::optional<XmlNode>> decodeXMLTree(std::string_view doc);

}  // namespace tarvok
