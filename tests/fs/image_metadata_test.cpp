// A JPEG's orientation read from the file or its start; an edited image written back over its
// file keeps the file's Exif block (orientation reset, the thumbnail directory unlinked) in JPEG,
// PNG and WebP, and an animated original is refused.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "fs/image_metadata.h"
#include "fs/imagefile.h"
#include "shell/image_decode.h"
#include "tests/fixtures/images/image_fixtures.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"

namespace tarvok {
namespace {

using test::namesIn;
using test::Rgba;
using test::ScratchDir;

void put(const std::string& path, std::string_view bytes) { ASSERT_TRUE(writeFileAtomic(path, bytes)); }
std::string bytesOf(const std::string& path) {
    auto b = readFile(path);
    return b ? *b : "<unreadable>";
}

Rgba red(int, int) { return {255, 0, 0, 255}; }

// A little-endian TIFF block: IFD0 with Make "Cam" and Orientation `orientation`, linked to an
// IFD1 (a camera's thumbnail directory) with one entry.
std::string cameraExif(int orientation) {
    std::string t("II*\0\x08\0\0\0", 8);
    t += std::string("\x02\x00", 2);
    t += std::string("\x0F\x01\x02\x00\x04\x00\x00\x00" "Cam\0", 12);  // Make, ASCII, 4 bytes inline
    t += std::string("\x12\x01\x03\x00\x01\x00\x00\x00", 8);
    t += char(orientation);
    t += std::string("\0\0\0", 3);
    t += std::string("\x26\x00\x00\x00", 4);  // IFD1 at 38
    t += std::string("\x01\x00", 2);
    t += std::string("\x03\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);  // Compression = JPEG
    t += std::string("\0\0\0\0", 4);
    return t;
}

uint32_t le32At(const std::string& s, size_t at) {
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

std::string dataURL(const char* type, const std::string& bytes) {
    return std::string("data:") + type + ";base64," + encodeBase64(bytes);
}

// The Exif block that went in, upright and cut from its thumbnail directory.
void expectUprightCameraExif(const std::string& file) {
    const std::string exif = exifBlockOf(file);
    ASSERT_FALSE(exif.empty());
    EXPECT_EQ(exifOrientationOf(exif), 1);
    EXPECT_NE(exif.find("Cam"), std::string::npos);
    EXPECT_EQ(le32At(exif, 8 + 2 + 2 * 12), 0u) << "the link to IFD1 is cut";
}

// A JPEG segment: marker, length, body.
std::string segment(unsigned marker, const std::string& body) {
    const size_t len = body.size() + 2;
    return std::string{char(0xFF), char(marker), char(len >> 8), char(len & 0xFF)} + body;
}

// The orientation is read from the file's start, which is all a thumbnail reads of a large photo:
// the segments that run past that start must not hide the Exif block before them.
TEST(JpegOrientation, ReadFromTheWholeFileOrItsStart) {
    const std::string plain = test::jpegFile(8, 8, red);
    const std::string rest = plain.substr(2);  // after SOI
    const std::string exif = segment(0xE1, std::string("Exif\0\0", 6) + cameraExif(6));
    const std::string soi("\xFF\xD8", 2);
    const std::string bigApp2 = segment(0xE2, std::string(65000, 'p'));
    struct Case {
        const char* what;
        std::string bytes;
        int orientation;
    };
    const Case cases[] = {
        {"no Exif block", plain, 1},
        {"a start cut inside a later segment", (soi + exif + bigApp2 + rest).substr(0, 64 * 1024), 6},
        {"an Exif block cut after its orientation", (soi + segment(0xE1, std::string("Exif\0\0", 6) + cameraExif(3) +
                                                                    std::string(30000, '\0')) + rest).substr(0, 4096), 3},
        {"an Exif block behind the image data", soi + segment(0xDB, "q") + std::string("\xFF\xDA", 2) + exif, 1},
        {"a broken segment before the Exif block", soi + std::string("\x00\x01", 2) + exif + rest, 1},
        {"a PNG", *withExifBlock(test::pngFile(2, 1, red), cameraExif(6)), 1},
        {"too short", soi, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(jpegOrientation(c.bytes), c.orientation) << c.what;
    for (int o = 1; o <= 8; ++o) EXPECT_EQ(jpegOrientation(test::jpegWithOrientation(8, 8, red, o)), o);
}

TEST(ImageWriteBack, JpegAndPngKeepTheirExifUprightAndStayDecodable) {
    ScratchDir dir("imgmeta");
    struct Case {
        const char* name;
        const char* type;
        ImageFormat format;
        std::string original, edited;
    };
    auto pngWithExif = withExifBlock(test::pngFile(2, 1, red), cameraExif(6));
    ASSERT_TRUE(pngWithExif) << pngWithExif.error().message();
    auto jpegWithExif = withExifBlock(test::jpegFile(2, 1, red), cameraExif(6));
    ASSERT_TRUE(jpegWithExif) << jpegWithExif.error().message();
    const Case cases[] = {
        {"a.jpg", "image/jpeg", ImageFormat::Jpeg, *jpegWithExif, test::jpegFile(1, 2, red)},
        {"a.png", "image/png", ImageFormat::Png, *pngWithExif, test::pngFile(1, 2, red)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exifOrientationOf(exifBlockOf(c.original)), 6);
        const std::string path = dir.file(c.name);
        put(path, c.original);
        ASSERT_TRUE(SaveImageTransform(path, dataURL(c.type, c.edited)));
        const std::string now = bytesOf(path);
        expectUprightCameraExif(now);
        auto img = decodeImage(now, c.format);
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->width, 1);
        EXPECT_EQ(img->height, 2);
    }
    // The PNG chunk lies before the image data, where readers look for it.
    const std::string png = bytesOf(dir.file("a.png"));
    EXPECT_LT(png.find("eXIf"), png.find("IDAT"));
    // Only one Exif segment in the JPEG, right after the encoder's JFIF segment or the start.
    const std::string jpg = bytesOf(dir.file("a.jpg"));
    EXPECT_EQ(jpg.find("Exif"), jpg.rfind("Exif"));
}

TEST(ImageWriteBack, WebPGetsAnExtendedHeaderAndAnExifChunk) {
    // The frame chunks as the browser's encoder writes them (only their headers are read here).
    std::string vp8("\x30\x01\x00\x9d\x01\x2a\x05\x00\x03\x00", 10);  // lossy 5 x 3
    std::string vp8l("\x2f\x04\x80\x00\x10", 5);                        // lossless 5 x 3 with alpha
    auto riff = [](const std::string& chunks) {
        std::string s("RIFF", 4);
        const uint32_t size = uint32_t(4 + chunks.size());
        for (int k = 0; k < 4; ++k) s += char((size >> (8 * k)) & 0xFF);
        return s + "WEBP" + chunks;
    };
    auto chunk = [](const char* fourcc, const std::string& data) {
        std::string s(fourcc, 4);
        for (int k = 0; k < 4; ++k) s += char((data.size() >> (8 * k)) & 0xFF);
        return s + data + (data.size() & 1 ? std::string(1, '\0') : std::string());
    };
    const std::string vp8x = chunk("VP8X", std::string("\x10\0\0\0\x04\0\0\x02\0\0", 10));
    struct Case {
        const char* what;
        std::string image;
        uint8_t flags;
    };
    const Case cases[] = {
        {"lossy", riff(chunk("VP8 ", vp8)), 0x08},
        {"lossless with alpha", riff(chunk("VP8L", vp8l)), 0x18},
        {"extended with alpha", riff(vp8x + chunk("ALPH", "a") + chunk("VP8 ", vp8) + chunk("EXIF", "old")), 0x18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = withExifBlock(c.image, cameraExif(3));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(le32At(*got, 4), got->size() - 8);
        ASSERT_EQ(got->substr(12, 4), "VP8X");
        EXPECT_EQ(uint8_t((*got)[20]), c.flags);
        EXPECT_EQ(got->substr(24, 6), std::string("\x04\0\0\x02\0\0", 6)) << "canvas 5 x 3";
        EXPECT_EQ(exifBlockOf(*got), cameraExif(3));
        EXPECT_EQ(got->find("EXIF"), got->rfind("EXIF"));
        EXPECT_EQ(got->find("old"), std::string::npos);
    }
    EXPECT_FALSE(withExifBlock("GIF89a....", cameraExif(1)));
}

TEST(ImageWriteBack, AnAnimatedOriginalIsRefusedAndLeftAsItIs) {
    ScratchDir dir("imganim");
    std::string apng = test::pngFile(2, 2, red);
    {
        // An animation control chunk in front of the image data makes it an animated PNG.
        const size_t idat = apng.find("IDAT") - 4;
        std::string actl("\0\0\0\x08" "acTL" "\0\0\0\x02\0\0\0\0" "CRC!", 20);
        apng.insert(idat, actl);
    }
    const std::string animWebp = std::string("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0\x02\0\0\0\x01\0\0\x01\0\0", 30);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"a.png", apng},
        {"a.gif", test::animatedGif({255, 0, 0, 255}, {0, 0, 255, 255})},
        {"a.webp", animWebp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(isAnimatedImage(c.bytes));
        const std::string path = dir.file(c.name);
        put(path, c.bytes);
        auto saved = SaveImageTransform(path, dataURL("image/png", test::pngFile(2, 2, red)));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "动图写回会丢失动画帧，已拒绝保存");
        EXPECT_EQ(bytesOf(path), c.bytes);
    }
    // Still images of every kind pass, and one without Exif is written exactly as sent.
    EXPECT_FALSE(isAnimatedImage(test::pngFile(2, 2, red)));
    EXPECT_FALSE(isAnimatedImage(test::jpegFile(2, 2, red)));
    const std::string still = dir.file("still.png");
    put(still, test::pngFile(2, 2, red));
    const std::string edited = test::pngFile(2, 2, [](int, int) { return Rgba{0, 0, 255, 255}; });
    ASSERT_TRUE(SaveImageTransform(still, dataURL("image/png", edited)));
    EXPECT_EQ(bytesOf(still), edited);
    EXPECT_EQ(namesIn(dir.path()).size(), 4u) << "no temporary file stays";
}

}  // namespace
}  // namespace tarvok
