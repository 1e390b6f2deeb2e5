/*
 * Turns the parsed JSON manifests of the plug-in folders into the records from which the codec
 * routes and the failure diagnosis are built. Optional results separate a key that is absent,
 * which counts as an empty list, from one of the wrong type, which drops the whole plug-in from
 * the codec list. The functions keep no state, so each load reflects the folder scan it was given.
 */
#include "pluginhost/codec_manifest.h"

#include <optional>

#include "base/text.h"
#include "plugins/plugin_folders.h"

namespace tarvok {

namespace {

using nlohmann::json;

// A missing key and a value of another type both give an empty text. A rule whose "match" is a
// number therefore still loads, but matchFailRule skips it.
std::string textOf(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list of texts; null or absent is an empty list, any other type fails the manifest.
std::optional<std::vector<std::string>> textsOf(const json& doc, const char* key) {
    std::vector<std::string> out;
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return out;
    if (!it->is_array()) return std::nullopt;
    for (const json& v : *it) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

std::optional<std::vector<CodecFailRule>> codecFailRulesOf(const json& doc) {
    std::vector<CodecFailRule> rules;
    auto it = doc.find("onFail");
    if (it == doc.end() || it->is_null()) return rules;
    if (!it->is_array()) return std::nullopt;
    for (const json& r : *it) {
        if (!r.is_object()) return std::nullopt;
        CodecFailRule rule{textOf(r, "match"), textOf(r, "kind"), textOf(r, "message"), {}};
        if (auto a = r.find("actions"); a != r.end() && !a->is_null()) {
            if (!a->is_array()) return std::nullopt;
            for (const json& x : *a) {
                if (!x.is_object()) return std::nullopt;
                CodecFailAction action{textOf(x, "label"), textOf(x, "type"), textOf(x, "value"), textOf(x, "sha256")};
                // A size that is not an integer, such as 12.5 or "12", is ignored and stays 0,
                // which means no size was given.
                if (auto n = x.find("size"); n != x.end() && n->is_number_integer()) action.size = n->get<int64_t>();
                rule.actions.push_back(std::move(action));
            }
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::string normalizeCodecExt(std::string_view ext) {
    std::string e = trim(ext);
    for (char& c : e) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The dot is looked for after trimming, so " .HEIC " becomes "heic"; "..x" loses one dot and
    // becomes ".x".
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    return e;
}

std::vector<CodecManifest> loadCodecManifests(const PluginFolders& folders, const std::string& root) {
    std::vector<CodecManifest> out;
    // The folder scan keeps one manifest per id, the first sighting's place and the last content.
    for (const ActionManifest& a : folders.scan(root)) {
        const json& doc = a.doc;
        auto exts = textsOf(doc, "exts");
        auto rules = codecFailRulesOf(doc);
        // Both keys are checked before the type is looked at, so a malformed "exts" also drops a
        // plug-in that would only have used its codecExts.
        if (!exts || !rules) continue;
        CodecManifest m;
        m.id = a.id;
        m.name = a.name;
        m.version = a.version;
        m.type = a.type;
        m.cmd = a.cmd;
        m.desc = a.desc;
        m.codecExts = a.codecExts;
        if (auto v = doc.find("viewer"); v != doc.end() && v->is_boolean()) m.viewer = v->get<bool>();
        if (auto p = doc.find("priority"); p != doc.end() && p->is_number_integer()) m.priority = p->get<long long>();
        m.onFail = std::move(*rules);
        if (iequalsAscii(a.type, "codec")) {
            m.exts = std::move(*exts);
        } else {
            if (a.codecExts.empty()) continue;
            m.exts = a.codecExts;
            m.viewer = false;
        }
        if (m.id.empty() || m.cmd.empty() || m.exts.empty()) continue;
        // Runs after the check for an empty list, so an entry "." can still turn into an empty
        // text here; refresh skips those.
        for (std::string& e : m.exts) e = normalizeCodecExt(e);
        m.dir = a.dir;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace tarvok
