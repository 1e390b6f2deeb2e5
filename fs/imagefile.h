// Image and other small files for previews and viewers: file bytes as Base64,
// image files as data URLs, and an edited image written back over its file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/location_owner.h"

namespace tarvok {

inline constexpr int64_t kBase64ReadLimit = 32 * 1024 * 1024;
inline constexpr int64_t kImageDataURLLimit = 30 * 1024 * 1024;
inline constexpr size_t kImageSaveBase64Limit = 357913948;
inline constexpr size_t kImageSaveByteLimit = 256u * 1024 * 1024;

// The text after the last dot of the path's last element, lower-cased (ASCII); empty without one.
std::string lowerExtensionOf(std::string_view path);

// Device and plug-in-location files are read by their owners in `owners`.
Result<std::string> ReadFileBase64(const LocationOwners& owners, const std::string& path, int64_t maximum);
// "data:<type>;base64,<bytes>" of an image file of at most 30 MiB; "" on any failure.
std::string GetImageThumb(const LocationOwners& owners, const std::string& path);

// The bytes of an image data URL ("data:image/...;base64,..."), with the messages the page shows.
Result<std::string> decodeImageDataURL(std::string_view text);
// The encoded bytes of an edited image with what the file had beside its pixels: its Exif block
// (orientation reset, as the edited pixels are upright). Fails for an animated original, which one
// re-encoded frame would flatten.
Result<std::string> carryImageMetadata(std::string_view original, std::string encoded);
// Writes the edited image over its file through a temporary file moved over it.
Status SaveImageTransform(const std::string& path, const std::string& dataURL);

}  // namespace tarvok
