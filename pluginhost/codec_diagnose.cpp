// The diagnosis of a file that a codec plug-in could not show: the decoder is run once more and
// its failure explained by the plug-in's own rules, with the actions they suggest.
#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/text.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"
#include "pluginhost/codec_service.h"
#include "plugins/plugin_folders.h"

namespace tarvok {

namespace {

// Only the bytes A to Z change. The bytes of multi-byte UTF-8 characters lie outside that range,
// so Chinese text in a rule is compared exactly as written.
std::string lowerAscii(std::string_view s) {
    std::string o(s);
    for (char& c : o) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return o;
}

// Starting from array() makes an empty list come out as [] and not null. The sha256 and size of a
// download are left out here; installPackage reads them from the manifest again.
nlohmann::ordered_json actionsJson(const std::vector<CodecFailAction>& actions) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const CodecFailAction& x : actions) a.push_back({{"label", x.label}, {"type", x.type}, {"value", x.value}});
    return a;
}

}  // namespace

// The first match in manifest order wins, so a broad rule placed early hides narrower ones behind
// it. The result points into `rules` and is valid only while that vector lives unchanged.
const CodecFailRule* matchFailRule(const std::vector<CodecFailRule>& rules, std::string_view raw) {
    const std::string text = lowerAscii(raw);
    for (const CodecFailRule& r : rules) {
        // An empty match is skipped because find reports it at position 0 of any text, which would
        // make that rule catch every failure.
        if (!r.match.empty() && text.find(lowerAscii(r.match)) != std::string::npos) return &r;
    }
    return nullptr;
}

std::string CodecService::diagnose(const std::string& rawPath, const std::string& root) {
    std::string path = trim(rawPath);
    if (!path.empty()) path = cleanPath(path);
    const std::string ext = codecExtOf(path);
    struct Diag {
        std::string path, ext, providerId, providerName, providerDir;
        bool exeExists = false, ok = false;
        std::string kind, message, raw;
        std::vector<CodecFailAction> actions;
    } r{path, ext};
    // Reads r at the moment of the call, so each early return sends the fields filled in so far
    // and defaults for the rest.
    auto reply = [&] {
        nlohmann::ordered_json j{{"path", r.path},
                                 {"ext", r.ext},
                                 {"providerId", r.providerId},
                                 {"providerName", r.providerName},
                                 {"providerDir", r.providerDir},
                                 {"exeExists", r.exeExists},
                                 {"ok", r.ok},
                                 {"kind", r.kind},
                                 {"message", r.message},
                                 {"raw", r.raw},
                                 {"actions", actionsJson(r.actions)}};
        // The decoder's error text may hold bytes that are not UTF-8; with the replace handler
        // they become substitutes instead of making dump throw.
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };

    refreshIfStale(root);
    auto provider = routeFor(ext);
    if (!provider) {
        r.kind = "no-provider";
        r.message = "没有插件接管 ." + ext + "（对应编解码插件未安装或未启用，请在设置 → 插件里确认）";
        log_.write(config_.folders->activeRoot(root), "diagnose", path, "no-provider：没有插件接管 ." + ext);
        return reply();
    }
    r.providerId = provider->id;
    r.providerName = provider->name;
    r.providerDir = provider->dir;
    const std::string exe = resolveCodecExe(*provider);
    auto st = statNoFollow(exe);
    if (!st || st->isDir) {
        r.kind = "no-exe";
        r.message = "提供者 exe 不存在（可能被杀毒软件隔离删除）：" + exe;
        r.actions.push_back({"打开插件目录检查文件", "folder", provider->dir});
        log_.error(provider->dir, "diagnose", path, "no-exe：" + exe);
        return reply();
    }
    r.exeExists = true;

    // Side 0 gives the key that decode uses for the full-size picture, so a success stored below
    // also serves later image calls.
    const auto fullKey = codecCacheKey(path, 0);
    (void)createDirs(config_.workDir);
    const std::string output =
        joinPath(config_.workDir, fmt::format("{}-diag-out.jpg", fullKey ? toHex(*fullKey) : std::string()));
    takeSlot();
    // Neither memo nor cache is asked first, since the point is to see how the decoder behaves
    // now.
    auto bytes = runDecoder(*provider, path, output);
    DeleteFileW(longPathW(output).c_str());
    giveSlot();

    if (bytes && !codecImageType(*bytes).empty()) {
        r.ok = true;
        r.message = "解码成功（可能刚装好解码器）";
        if (fullKey) cachePut(*fullKey, *bytes);
        // What was mended is probably the decoder and not this one file, so other files of the
        // extension may be tried again at once.
        wipeFailuresOfExt(ext);
        return reply();
    }
    r.raw = bytes ? std::string("产物不是有效图片") : bytes.error().message();
    log_.error(provider->dir, "diagnose", path, r.raw);
    // The rule points into provider->onFail, which the shared pointer held here keeps alive even
    // if the routes are rebuilt meanwhile.
    if (const CodecFailRule* rule = matchFailRule(provider->onFail, r.raw)) {
        r.kind = rule->kind;
        r.message = rule->message;
        r.actions = rule->actions;
    } else {
        r.kind = "other";
        r.message = "解码失败：" + r.raw;
    }
    return reply();
}

}  // namespace tarvok
