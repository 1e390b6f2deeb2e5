// What "session.json" and "favourite-tabs.json" share: lenient readers of their fields, the text
// of a document, and the store that reads and writes each of them whole.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/document_file.h"
#include "base/error.h"

namespace tarvok::tabdoc {

std::string text(const nlohmann::json& obj, const char* key);
// A number clamped to the int range (an absurd stored value can't overflow); `fallback` when absent.
int integer(const nlohmann::json& obj, const char* key, int fallback = 0);
long long integer64(const nlohmann::json& obj, const char* key);
// The texts of a list; other elements are skipped.
std::vector<std::string> texts(const nlohmann::json& obj, const char* key);
// The document parsed leniently: a discarded value when the bytes are not JSON.
nlohmann::json parse(std::string_view bytes);
// Two-space indented text of a document.
Result<std::string> dump(const nlohmann::ordered_json& doc, const char* what);
// A path in the program's folder of the user configuration folder.
Result<std::string> productFile(const char* name);

// One document in the program's folder of the user configuration folder, replaced whole on each
// save through its own DocumentFile. A missing or unreadable document reads as an empty value, a
// damaged one as whatever `decode` makes of it; reading never rewrites the document.
template <class Value>
class Store {
public:
    using Decode = Value (*)(std::string_view bytes);
    using Encode = Result<std::string> (*)(const Value& value);
    Store(const char* fileName, Decode decode, Encode encode) : fileName_(fileName), decode_(decode), encode_(encode) {}

    Result<std::string> path() const { return productFile(fileName_); }
    // The unknown configuration folder is the only error.
    Result<Value> load() {
        auto p = path();
        if (!p) return fail(p.error());
        auto bytes = file_.read(*p);
        return bytes ? decode_(*bytes) : Value{};
    }
    Status save(const Value& value) {
        auto p = path();
        if (!p) return fail(p.error());
        auto text = encode_(value);
        if (!text) return fail(text.error());
        return file_.write(*p, *text);
    }

private:
    const char* fileName_;
    Decode decode_;
    Encode encode_;
    DocumentFile file_;
};

}  // namespace tarvok::tabdoc
