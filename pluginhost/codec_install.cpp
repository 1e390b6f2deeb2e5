// Installing a codec plug-in's fallback decoder package. The package is fetched only over https
// (the system's client checks the server's certificate) and only from an address that the
// plug-in's own manifest names in a "download" action; when that action also gives the package's
// SHA-256 or size, a download that does not match is thrown away. The package then goes through
// the guarded unpacker into a fresh stage and is merged over the plug-in folder with backups, so
// that a failure part-way leaves the folder as it was. A package need not bring a manifest (the
// decoder's files alone are enough); one that does must be the plug-in's own.
#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "pluginhost/codec_service.h"
#include "plugins/plugin_folders.h"
#include "plugins/plugin_index.h"
#include "plugins/pluginmarket.h"

namespace tarvok {

namespace {

constexpr uint64_t kPackageMaxBytes = 128ull << 20;
const ErrorTag tooLargeTag{"codec-package-too-large"};
const ErrorTag writeTag{"codec-package-write"};
constexpr char kTooLarge[] = "安装包体积过大，已中止";

std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The "download" action of the manifest's rules whose address is `address`.
std::optional<CodecFailAction> downloadActionFor(const ActionManifest& m, const std::string& address) {
    auto rules = codecFailRulesOf(m.doc);
    if (!rules) return std::nullopt;
    for (const CodecFailRule& r : *rules) {
        for (const CodecFailAction& a : r.actions) {
            if (a.type == "download" && trim(a.value) == address) return a;
        }
    }
    return std::nullopt;
}

// The package file, removed when the install is over whatever its outcome.
struct TempPackage {
    std::string path;
    UniqueFile file;
    ~TempPackage() {
        file.reset();
        if (!path.empty()) DeleteFileW(toWide(path).c_str());
    }
};

}  // namespace

std::string CodecService::installPackage(const std::string& rawDir, const std::string& rawAddress) {
    const std::string dir = trim(rawDir), address = trim(rawAddress);
    auto reply = [](bool ok, const std::string& msg) {
        return nlohmann::ordered_json{{"ok", ok}, {"msg", msg}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    auto failure = [&](const std::string& msg) {
        if (!dir.empty()) log_.error(dir, "install", address, msg);
        return reply(false, msg);
    };

    if (dir.empty() || address.empty()) return failure("参数为空");
    if (address.size() < 8 || !iequalsAscii(std::string_view(address).substr(0, 8), "https://"))
        return failure("非法下载地址：" + address);
    if (!pathExists(joinPath(dir, "plugin.json"))) return failure("目标不是插件目录（缺 plugin.json）：" + dir);
    auto own = readManifestIn(dir);
    if (!own) return failure("插件清单读取失败：" + own.error().message());
    // Only a package the plug-in itself vouches for is fetched: its address and digest come from
    // its manifest, never from the caller alone.
    auto action = downloadActionFor(*own, address);
    if (!action) return failure("插件清单里没有这个下载地址：" + address);
    const std::string expected = lowerAscii(trim(action->sha256));

    (void)createDirs(config_.workDir);
    TempPackage pkg{pluginWorkName(config_.workDir, "tarvok-codec-pkg-", ".zip")};
    pkg.file.reset(CreateFileW(toWide(pkg.path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pkg.file) {
        const Error e = lastError(pkg.path);
        pkg.path.clear();
        return failure("创建临时文件失败：" + e.message());
    }

    Sha256 digest;
    uint64_t received = 0;
    webshell::HttpsRequest req;
    req.url = address;
    req.userAgent = "Tarvok-Codec/1";
    auto status = config_.send(req, config_.downloadLimit, [&](std::string_view piece, uint64_t, uint64_t announced) -> Status {
        if (announced > kPackageMaxBytes || received + piece.size() > kPackageMaxBytes) return fail(Error(kTooLarge, &tooLargeTag));
        DWORD wrote = 0;
        if (!WriteFile(pkg.file.get(), piece.data(), DWORD(piece.size()), &wrote, nullptr) || wrote != piece.size())
            return fail(Error::wrap(lastError(pkg.path).message(), Error("write", &writeTag)));
        if (auto s = digest.add(piece); !s) return s;
        received += piece.size();
        return {};
    });
    if (!status) {
        const Error& e = status.error();
        if (e.is(tooLargeTag)) return failure(kTooLarge);
        // A failure once bytes have come (or while writing them) is an interruption; before that
        // the server was not reached.
        if (received || e.is(writeTag)) return failure("下载中断：" + e.message());
        return failure("下载失败（检查网络/更新源可达性）：" + e.message());
    }
    if (*status != 200) return failure(fmt::format("下载失败：HTTP {}（安装包可能尚未上传到更新源）", *status));
    if (!pkg.file.close()) return failure("下载中断：" + lastError(pkg.path).message());
    if (received == 0) return failure("下载内容为空（安装包可能尚未上传到更新源）");
    if (action->size >= 1 && uint64_t(action->size) != received)
        return failure(fmt::format("安装包与插件清单不一致（期望 {} 字节，实得 {}），发布侧的包没传全", action->size, received));
    if (!expected.empty()) {
        auto hex = digest.finishHex();
        if (!hex || *hex != expected) return failure("安装包校验失败（sha256 不一致），服务器上的包与插件清单不是同一份");
    }

    // A manifest in the package replaces the plug-in's and so must carry its id.
    const std::string ownId = own->id;
    PluginMergeOps ops = config_.mergeOps.copy ? config_.mergeOps : defaultPluginMergeOps();
    auto merged = mergePluginPackage(
        pkg.path, dir, config_.workDir, ops,
        [&](const PluginPkgManifest& m) -> Status {
            if (!iequalsAscii(trim(m.id), trim(ownId)))
                return fail(fmt::format("安装包不属于该插件（包 id={}，插件 id={}）", m.id, ownId));
            return {};
        },
        PkgManifest::Optional);
    if (!merged) return failure("解压安装失败：" + merged.error().message());
    // The package may bring a new manifest (another decoder, more extensions): the next decode
    // reads the routes again instead of waiting for the table to age.
    markRoutesStale();
    return reply(true, "解码器兜底安装完成");
}

}  // namespace tarvok
