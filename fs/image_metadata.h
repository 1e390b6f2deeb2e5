// What an image file carries beside its pixels, read and written at the level of its container
// (JPEG segments, PNG chunks, WebP RIFF chunks) without decoding anything: whether it is animated,
// its Exif block and orientation, and putting an Exif block into freshly encoded bytes. An image
// that the page turned and re-encoded keeps its camera data this way, with the orientation reset,
// since the pixels are now stored upright.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

enum class ImageContainer { Unknown, Jpeg, Png, WebP, Gif };

// The container by its signature.
ImageContainer imageContainerOf(std::string_view bytes);

// True for an animated PNG (an "acTL" chunk before the image data), an animated WebP (the
// animation flag or an "ANIM" chunk) and a GIF with more than one frame.
bool isAnimatedImage(std::string_view bytes);

// The Exif block as a TIFF structure (beginning "II*\0" or "MM\0*"): from a JPEG's APP1 "Exif"
// segment, a PNG's "eXIf" chunk or a WebP's "EXIF" chunk; empty when there is none.
std::string exifBlockOf(std::string_view bytes);

// The orientation entry (tag 0x0112) of the TIFF structure's first directory: 1..8, 1 without one.
int exifOrientationOf(std::string_view tiff);

// The orientation recorded in a JPEG's Exif block: 1..8, 1 without one. `head` may be only the
// start of the file (the Exif block comes before the image data); a block cut short by the end of
// `head` is read as far as it goes.
int jpegOrientation(std::string_view head);

// The TIFF structure with its orientation set to 1 (upright as stored) and the link to its second
// directory (the embedded thumbnail, which shows the old pixels) cut; the offsets stay valid, so
// nothing else moves.
std::string uprightExif(std::string tiff);

// The image bytes with the Exif block put in where the container keeps it (replacing one the
// encoder wrote); the bytes unchanged for an empty block. Fails for a container this cannot
// carry Exif in, or a block too large for it.
Result<std::string> withExifBlock(std::string_view image, std::string_view tiff);

}  // namespace tarvok
