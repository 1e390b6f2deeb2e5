/*
 * Runs in a helper process: applies one plug-in package to an existing plug-in folder and answers
 * with an exit code. The arguments are decoded and checked, the package is copied into a new
 * private folder, and the copy is hashed and then merged, so the bytes that were checked are the
 * bytes applied. A failure logs its reason and returns early; the given package is deleted only
 * after a successful merge.
 */
#include "app/plugin_apply_child.h"

#include <winsock2.h>
#include <windows.h>

#include "app/update_support.h"
#include "base/console.h"
#include "base/digest_windows.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"
#include "plugins/pluginupdate.h"

namespace tarvok {

namespace {

// The SHA-256 of a file read piece by piece.
Result<std::string> fileSha256(const std::string& path) {
    // Sharing only reads makes the open fail while another handle can write to the file, and keeps
    // writers out until the hash is done.
    UniqueFile in(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in) return fail(lastError(path));
    Sha256 digest;
    // One buffer of 1 MiB serves all reads, so a large package is never held in memory whole. A
    // file of 2.5 MiB gives reads of 1, 1 and 0.5 MiB, then a successful read of 0 bytes that ends
    // the loop.
    std::string buf(1 << 20, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.get(), buf.data(), DWORD(buf.size()), &got, nullptr)) return fail(lastError(path));
        if (got == 0) break;
        if (auto s = digest.add(std::string_view(buf.data(), got)); !s) return fail(s.error());
    }
    return digest.finishHex();
}

// Upper-case digits are refused because the digest is later compared as plain text.
bool plainSha(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

int runApplyPluginUpdateChild(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        writeStderr("--apply-plugin-update 需要 3 个参数：<插件包hex> <插件目录hex> <SHA-256>\n");
        return kPlugApplyBadArgs;
    }
    auto package = updUnhexArg(args[0]);
    auto folder = updUnhexArg(args[1]);
    const std::string sha = args[2];
    if (!package || !folder || !plainSha(sha)) {
        // Gives "<nil>" for an argument that was decoded, so the message shows which of the two
        // failed and why.
        auto text = [](const auto& r) { return r ? std::string("<nil>") : r.error().message(); };
        writeStderr("--apply-plugin-update 参数非法: " + text(package) + " " + text(folder) +
                    (plainSha(sha) ? "" : " sha256 非法") + "\n");
        return kPlugApplyBadArgs;
    }
    const std::string dir = cleanPath(*folder);
    updLogf("插件更新助手启动 zip=%s dir=%s", *package, dir);
    if (!isDirectory(dir)) {
        updLogf("插件目录不存在：%s", dir);
        return kPlugApplyNoFolder;
    }
    if (GetFileAttributesW(toWide(*package).c_str()) == INVALID_FILE_ATTRIBUTES) {
        updLogf("插件包不存在：%s", lastError(*package).message());
        return kPlugApplyNoPackage;
    }
    // The copy the child applies lies where only the plug-in root's owners can write.
    auto privateDir = makePluginWorkFolder(parentDir(dir), kPluginApplyPrefix);
    if (!privateDir) {
        updLogf("插件更新失败：%s", privateDir.error().message());
        return kPlugApplyFailed;
    }
    // Removes the private folder on every return below. On success it has been removed by hand
    // before, so the destructor finds nothing left and its result is ignored.
    struct Remove {
        std::string dir;
        ~Remove() { (void)removeTree(dir); }
    } removePrivate{*privateDir};
    const std::string copy = joinPath(*privateDir, "package.zip");
    // TRUE makes the copy fail if the target already exists instead of overwriting it.
    if (!CopyFileW(toWide(*package).c_str(), toWide(copy).c_str(), TRUE)) {
        updLogf("插件更新失败：复制插件包失败：%s", lastError(copy).message());
        return kPlugApplyFailed;
    }
    // Hashes the copy, so a later change to the package at its original path has no effect. A copy
    // that can't be read ends with the same code as a mismatch.
    auto digest = fileSha256(copy);
    if (!digest || *digest != sha) {
        updLogf("插件更新失败：插件包校验失败（sha256 不一致），拒绝应用");
        return kPlugApplyDigestMismatch;
    }
    PluginMergeOps ops = defaultPluginMergeOps();
    // The merge works in the same private folder, so what it leaves there goes with the same
    // cleanup.
    ops.workDir = *privateDir;
    auto version = applyPluginPackage(copy, dir, *privateDir, ops);
    if (!version) {
        updLogf("插件更新失败：%s", version.error().message());
        return kPlugApplyFailed;
    }
    // The package goes last: once it is gone, nothing of the child's is left in the plug-in root
    // (those who wait for the update to be over watch the package).
    (void)removeTree(*privateDir);
    DeleteFileW(toWide(*package).c_str());
    updLogf("插件更新成功 dir=%s version=%s", dir, *version);
    return kPlugApplyOk;
}

}  // namespace tarvok
