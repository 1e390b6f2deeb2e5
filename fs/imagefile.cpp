/*
 * Reads files as Base64 text, makes image data URLs for previews, and writes an image edited in
 * the page back over its file. For reading, LocationOwners names the owner of a path; an owner
 * supplies the content itself, while a path without one is opened directly. Saving runs in a fixed
 * order: read the current file, decode the page's data, carry the Exif block over, replace the
 * file, then notify the shell. Failures are returned as messages, except in GetImageThumb, where
 * they become an empty string.
 */
#include "fs/imagefile.h"

#include <shlobj.h>

#include <utility>

#include "base/base64.h"
#include "base/text.h"
#include "fs/image_metadata.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "fs/wholefile_windows.h"
#include "webshell/content_types.h"

namespace tarvok {

namespace {

// Tells the shell that the file's content changed, before returning (views showing it refresh).
void notifyFileContentChanged(const std::string& path) {
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSH, toWide(path).c_str(), nullptr);
}

}  // namespace

// The two images may be of different formats: the block is taken out by the original's container
// and put in by the container of `encoded`, so a PNG's block can go into a JPEG.
Result<std::string> carryImageMetadata(std::string_view original, std::string encoded) {
    if (isAnimatedImage(original)) return fail("动图写回会丢失动画帧，已拒绝保存");
    std::string exif = exifBlockOf(original);
    if (exif.empty()) return encoded;
    // The pixels come upright from the page (it drew them with the orientation applied).
    auto merged = withExifBlock(encoded, uprightExif(std::move(exif)));
    if (!merged) return fail("保留 Exif 信息失败：" + merged.error().message());
    return merged;
}

std::string lowerExtensionOf(std::string_view path) {
    // Only the last path component is searched, so the dot in "C:\a.b\file" gives no extension,
    // while "x.tar.GZ" gives "gz". Letters outside ASCII keep their case.
    const size_t sep = path.find_last_of("\\/");
    std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(last.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

Result<std::string> ReadFileBase64(const LocationOwners& owners, const std::string& path, int64_t maximum) {
    // A caller can lower the limit but not raise it; zero and negative values mean the full limit.
    if (maximum <= 0 || maximum > kBase64ReadLimit) maximum = kBase64ReadLimit;
    const std::string p = trim(path);
    if (p.empty()) return fail(std::string(kEmptyPathMessage));
    auto owned = owners.ownerOfPath(p);
    if (!owned) return fail(owned.error());
    if (owned->owner) {
        const bool device = owned->kind == LocationKind::Device;
        // A device is asked with 0 instead of the maximum, so its size is compared only after the
        // bytes have arrived.
        auto got = owned->owner->contents->readBytes(owned->path, device ? 0 : maximum);
        if (!got) return fail(got.error());
        if (device && int64_t(got->size()) > maximum) return fail("文件超过大小上限，暂不支持预览");
        return encodeBase64(*got);
    }
    auto f = openForRead(owned->path);
    if (!f) return fail(f.error());
    if (f->isDir) return fail("目标是文件夹");
    // Checked from the size of the opened file, before its content is loaded.
    if (f->size > maximum) return fail("文件超过大小上限，暂不支持预览");
    auto got = readOpened(*f);
    if (!got) return fail(got.error());
    return encodeBase64(*got);
}

std::string GetImageThumb(const LocationOwners& owners, const std::string& path) {
    const std::string p = trim(path);
    if (p.empty()) return {};
    auto owned = owners.ownerOfPath(p);
    if (!owned) return {};
    std::string local = owned->path;
    if (owned->kind == LocationKind::ExtFs) return owned->owner->contents->imageDataURL(owned->path);
    if (owned->kind == LocationKind::Device) {
        // If the name on the device has a picture type, the bytes are used directly. Otherwise, or
        // when that read gives nothing, a local copy is made and goes through the same steps as a
        // local file.
        std::string_view mime = webshell::tableContentType(owned->path, webshell::kPictureTypes);
        if (!mime.empty()) {
            auto bytes = owned->owner->contents->readBytes(owned->path, 0);
            if (bytes && !bytes->empty()) return "data:" + std::string(mime) + ";base64," + encodeBase64(*bytes);
        }
        auto copy = owned->owner->contents->localCopy(owned->path);
        if (!copy || copy->empty()) return {};
        local = *copy;
    } else if (owned->owner) {
        return {};  // WebDAV and shell locations have no image previews here
    }
    // The type comes from the name, not the content; a name outside the picture table gives no
    // preview.
    std::string_view mime = webshell::tableContentType(local, webshell::kPictureTypes);
    if (mime.empty()) return {};
    auto f = openForRead(local);
    if (!f || f->isDir || f->size > kImageDataURLLimit) return {};
    auto bytes = readOpened(*f);
    if (!bytes) return {};
    return "data:" + std::string(mime) + ";base64," + encodeBase64(*bytes);
}

Result<std::string> decodeImageDataURL(std::string_view text) {
    std::string_view t = trimView(text);
    if (!t.starts_with("data:image/")) return fail("数据格式不正确（缺少 data:image 前缀）");
    const size_t comma = t.find(',');
    if (comma == std::string_view::npos || t.substr(0, comma).find("base64") == std::string_view::npos)
        return fail("数据格式不正确（不是 base64 编码）");
    std::string_view payload = t.substr(comma + 1);
    // Bounds the text before decoding, so that an oversized payload costs no second buffer; the
    // decoded size has its own limit below.
    if (payload.size() > kImageSaveBase64Limit) return fail("图片数据过大，暂不支持写回");
    auto bytes = decodeBase64(payload, true);
    if (!bytes) {
        // When the first attempt fails, the text is tried once more without any trailing '='
        // signs.
        std::string_view raw = payload;
        while (!raw.empty() && raw.back() == '=') raw.remove_suffix(1);
        bytes = decodeBase64(raw, false);
    }
    if (!bytes) return fail("图片数据解码失败");
    if (bytes->empty()) return fail("图片数据为空");
    if (bytes->size() > kImageSaveByteLimit) return fail("图片数据过大，暂不支持写回");
    return std::move(*bytes);
}

Status SaveImageTransform(const std::string& path, const std::string& dataURL) {
    const std::string p = trim(path);
    if (p.empty()) return fail(std::string(kEmptyPathMessage));
    // Only local files can be replaced, so these paths are turned away before anything is resolved
    // or opened.
    if (isWebDavPath(p) || isExtFsPath(p) || isMtpPath(p)) return fail("网络位置 / 压缩包 / 便携设备内的图片暂不支持写回");
    auto resolved = resolveChangePath(p);
    if (!resolved) return fail(resolved.error());
    const std::string& target = *resolved;
    auto f = openForRead(target);
    if (!f) return fail(f.error());
    if (f->isDir) return fail("目标不是文件");
    // Remembered now because the file is closed before the decision is made.
    const bool readOnly = (f->attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // The file as it is now: an animation is refused (the page sends one flattened frame), and its
    // Exif block goes into the new bytes. Its size is bounded like the new bytes'.
    if (f->size > int64_t(kImageSaveByteLimit)) return fail("图片文件过大，暂不支持写回");
    auto original = readOpened(*f);
    if (!original) return fail(original.error());
    // Closed before the replacement, since a handle still open here could get in the way of the
    // move onto the same file.
    f->handle.reset();
    auto bytes = decodeImageDataURL(dataURL);
    if (!bytes) return fail(bytes.error());
    // Refused before anything is written, so no temporary file is ever left for it.
    if (readOnly) return fail("文件为只读，无法覆盖保存（请先去掉只读属性）");
    // This refuses animations and merges the Exif block in memory, so a failure here leaves the
    // file on disk as it was.
    auto merged = carryImageMetadata(*original, std::move(*bytes));
    if (!merged) return fail(merged.error());
    auto done = replaceFileContents(target, *merged, ".tarvok-img-", true);
    if (!done) {
        const Error& e = done.error().error;
        // The step tells how far the replacement got and picks the message: up to Flush it
        // concerns the temporary file, at Move and Verify the original.
        switch (done.error().step) {
            case ReplaceStep::Create: return fail("无法在图片所在目录创建临时文件：" + e.message());
            case ReplaceStep::Write: return fail("写入临时文件失败：" + e.message());
            case ReplaceStep::Flush: return fail("刷盘失败：" + e.message());
            case ReplaceStep::Close:
            case ReplaceStep::Attributes: return fail(e);
            case ReplaceStep::Move:
            case ReplaceStep::Verify: return fail("覆盖原文件失败（可能被其他程序占用）：" + e.message());
        }
    }
    // Reached only after a successful replacement, and with the resolved path, which is the file
    // that changed.
    notifyFileContentChanged(target);
    return {};
}

}  // namespace tarvok
