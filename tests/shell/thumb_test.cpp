#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/base64.h"
#include "base/files.h"
#include "base/text.h"
#include "fs/location_owner.h"
#include "shell/image_decode.h"
#include "shell/image_scale.h"
#include "shell/thumb.h"
#include "shell/wicthumb_windows.h"
#include "tests/fixtures/images/image_fixtures.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using tarvok::test::Rgba;
using tarvok::test::ScratchDir;

namespace {

void put(const std::string& path, std::string_view bytes) { ASSERT_TRUE(writeFileAtomic(path, bytes)); }

struct Thumb {
    std::string type;
    RgbaImage image;
};
// The thumbnail text taken apart: its type, and its picture decoded again.
Thumb open(const std::string& text) {
    Thumb t;
    const size_t semi = text.find(";base64,");
    if (!text.starts_with("data:") || semi == std::string::npos) return t;
    t.type = text.substr(5, semi - 5);
    auto bytes = decodeBase64(text.substr(semi + 8));
    if (!bytes) return t;
    auto img = decodeImage(*bytes, t.type == "image/jpeg" ? ImageFormat::Jpeg : ImageFormat::Png);
    if (img) t.image = std::move(*img);
    return t;
}

Rgba at(const RgbaImage& img, int x, int y) {
    const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}
bool similar(Rgba a, Rgba b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol && std::abs(a.a - b.a) <= tol;
}

const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

void setModified(const std::string& path, int64_t unixSeconds) {
    HANDLE h = CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint64_t ticks = uint64_t(unixSeconds) * 10000000ull + 116444736000000000ull;
    FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

}  // namespace

TEST(RealThumb, SizesTypesAndPixels) {
    Thumbnails thumbs;
    ScratchDir dir("thumb");
    // A large photo comes back 200 x 150 as JPEG.
    put(dir.file("big.JPG"), test::jpegFile(4000, 3000, [](int x, int y) { return Rgba{uint8_t(x / 16), uint8_t(y / 12), 128, 255}; }));
    Thumb big = open(thumbs.get(test::noOwners(), dir.file("big.JPG")));
    EXPECT_EQ(big.type, "image/jpeg");
    EXPECT_EQ(big.image.width, 200);
    EXPECT_EQ(big.image.height, 150);
    if (!big.image.empty()) {
        EXPECT_TRUE(similar(at(big.image, 100, 75), Rgba{125, 125, 128, 255}, 12));
    }

    // A small PNG keeps its size and, being lossless, every pixel and its alpha (colour order kept).
    auto pixel = [](int x, int y) { return Rgba{uint8_t(x * 1.7), uint8_t(y * 2.5), uint8_t((x * y) % 251), uint8_t(255 - x)}; };
    put(dir.file("small.png"), test::pngFile(150, 100, pixel));
    Thumb small = open(thumbs.get(test::noOwners(), dir.file("small.png")));
    EXPECT_EQ(small.type, "image/png");
    ASSERT_EQ(small.image.width, 150);
    ASSERT_EQ(small.image.height, 100);
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 150; x += 11) ASSERT_TRUE(similar(at(small.image, x, y), pixel(x, y), 1)) << x << "," << y;

    // An animated GIF gives a PNG of its first frame.
    put(dir.file("anim.gif"), test::animatedGif(kRed, kBlue));
    Thumb gif = open(thumbs.get(test::noOwners(), dir.file("anim.gif")));
    EXPECT_EQ(gif.type, "image/png");
    ASSERT_EQ(gif.image.width, 4);
    EXPECT_TRUE(similar(at(gif.image, 2, 2), kRed, 0));
}

// Scaling averages: one-pixel stripes become grey, where a nearest-neighbour scaler would give
// pure black or white columns.
TEST(RealThumb, DownscalingFiltersFinePatterns) {
    Thumbnails thumbs;
    ScratchDir dir("thumb");
    auto stripes = [](int x, int) { return x % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255}; };
    put(dir.file("stripes.png"), test::pngFile(400, 300, stripes));
    Thumb t = open(thumbs.get(test::noOwners(), dir.file("stripes.png")));
    ASSERT_EQ(t.image.width, 200);
    ASSERT_EQ(t.image.height, 150);
    for (int x = 10; x < 190; x += 13) EXPECT_TRUE(similar(at(t.image, x, 75), Rgba{128, 128, 128, 255}, 24)) << x;
}

// A photo taken on its side shows upright: orientation 6 turns a wide picture with red on the left
// into a tall one with red on top.
TEST(RealThumb, ExifOrientationIsApplied) {
    Thumbnails thumbs;
    ScratchDir dir("thumb");
    auto halves = [](int x, int) { return x < 40 ? kRed : kBlue; };
    put(dir.file("turned.jpg"), test::jpegWithOrientation(80, 40, halves, 6));
    Thumb t = open(thumbs.get(test::noOwners(), dir.file("turned.jpg")));
    ASSERT_EQ(t.image.width, 40);
    ASSERT_EQ(t.image.height, 80);
    EXPECT_TRUE(similar(at(t.image, 20, 10), kRed, 40));
    EXPECT_TRUE(similar(at(t.image, 20, 70), kBlue, 40));
}

TEST(RealThumb, FilesWithoutThumbnails) {
    Thumbnails thumbs;
    ScratchDir dir("thumb");
    const std::string png = test::pngFile(64, 64, [](int, int) { return kRed; });
    put(dir.file("a.bmp"), "BM....");
    put(dir.file("a.webp"), "RIFF....WEBP");
    put(dir.file("truncated.png"), png.substr(0, png.size() / 2));
    put(dir.file("huge.png"), test::pngClaimingSize(100000, 100000));
    put(dir.file("notpng.png"), "plain text, not an image");
    put(dir.file("empty.jpg"), "");
    put(dir.file("over.jpg"), std::string(kThumbFileLimit + 1, 'x'));
    put(dir.file("noext"), png);
    put(dir.file("trailingdot."), png);
    for (const char* name : {"a.bmp", "a.webp", "truncated.png", "huge.png", "notpng.png", "empty.jpg", "over.jpg",
                             "noext", "trailingdot.", "missing.png"})
        EXPECT_EQ(thumbs.get(test::noOwners(), dir.file(name)), "") << name;
    EXPECT_EQ(thumbs.get(test::noOwners(), dir.path()), "");
    EXPECT_EQ(thumbs.get(test::noOwners(), "relative\\a.png"), "");
    EXPECT_EQ(thumbs.get(test::noOwners(), "  "), "");
    // Both decoders refuse the huge header before making pixels.
    EXPECT_FALSE(decodeImage(test::pngClaimingSize(100000, 100000), ImageFormat::Png));
    EXPECT_FALSE(wicThumbImage(dir.file("huge.png"), ImageFormat::Png, 200));
}

TEST(RealThumb, CacheHitsNewVersionsAndOverflow) {
    Thumbnails thumbs;
    ScratchDir dir("thumb");
    const std::string path = dir.file("c.png");
    put(path, test::pngFile(10, 10, [](int, int) { return kRed; }));
    setModified(path, 1700000000);
    const std::string first = thumbs.get(test::noOwners(), path);
    ASSERT_NE(first, "");
    const size_t decodes = thumbs.decodeCount();
    EXPECT_EQ(thumbs.get(test::noOwners(), path), first);
    EXPECT_EQ(thumbs.decodeCount(), decodes);  // answered from the cache

    // Saved again under the same name: a new modification time, a new thumbnail.
    put(path, test::pngFile(10, 10, [](int, int) { return kBlue; }));
    setModified(path, 1700000100);
    Thumb again = open(thumbs.get(test::noOwners(), path));
    EXPECT_EQ(thumbs.decodeCount(), decodes + 1);
    ASSERT_FALSE(again.image.empty());
    EXPECT_TRUE(similar(at(again.image, 5, 5), kBlue, 0));

    // The 601st distinct key empties the cache; the next request decodes again.
    thumbs.clear();
    ASSERT_NE(thumbs.get(test::noOwners(), path), "");
    ASSERT_EQ(thumbs.size(), 1u);
    for (size_t i = 1; i < kThumbCacheKeys; ++i) thumbs.cachePut("k" + std::to_string(i), "v");
    EXPECT_EQ(thumbs.size(), kThumbCacheKeys);
    thumbs.cachePut("k1", "v2");  // a key stored before does not count again
    EXPECT_EQ(thumbs.size(), kThumbCacheKeys);
    thumbs.cachePut("one-more", "v");
    EXPECT_EQ(thumbs.size(), 0u);
    EXPECT_FALSE(thumbs.cacheGet("k1"));
    EXPECT_FALSE(thumbs.cacheGet("one-more"));  // the new entry went with the rest
    const size_t before = thumbs.decodeCount();
    ASSERT_NE(thumbs.get(test::noOwners(), path), "");
    EXPECT_EQ(thumbs.decodeCount(), before + 1);
    EXPECT_EQ(thumbs.clear(), 1u);
}

// Our own box filter, which the codec thumbnails share.
TEST(ScaleImage, BoxFilterOnPremultipliedValues) {
    RgbaImage img;
    img.width = 4;
    img.height = 2;
    // Two columns of opaque white beside two of transparent red: premultiplied, red adds nothing.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            img.pixels.insert(img.pixels.end(), x < 2 ? std::initializer_list<uint8_t>{255, 255, 255, 255}
                                                      : std::initializer_list<uint8_t>{255, 0, 0, 0});
    EXPECT_EQ(scaleImage(img, 4).pixels, img.pixels);  // fits: unchanged
    RgbaImage half = scaleImage(img, 2);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 1);
    EXPECT_TRUE(half.premultiplied);
    EXPECT_EQ(half.pixels, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 0}));
    RgbaImage one = scaleImage(img, 1);  // 4 x 2 into 1: 1 x 0 truncated, kept at 1 x 1
    ASSERT_EQ(one.width, 1);
    ASSERT_EQ(one.height, 1);
    EXPECT_EQ(one.pixels, (std::vector<uint8_t>{127, 127, 127, 127}));
}

TEST(RealThumb, DeviceImagesUseTheShellThumbnailOrTheLocalCopy) {
    Thumbnails thumbs;
    ScratchDir dir("thumb");
    put(dir.file("copy.jpg"), test::jpegFile(300, 200, [](int, int) { return kRed; }));
    // A portable device as its owner presents it: a shell thumbnail for some items, properties,
    // and a local copy of the file (a real file here).
    auto listing = std::make_shared<test::FakeListing>();
    auto contents = std::make_shared<test::FakeContents>();
    test::TestFileSystem fs;
    fs.own(LocationKind::Device, {listing, nullptr, contents, nullptr});
    contents->thumb = "iVBORw0KGgo=";
    EXPECT_EQ(thumbs.get(*fs.locations, "mtp://phone/DCIM/a.JPG"), "data:image/png;base64,iVBORw0KGgo=");
    EXPECT_EQ(contents->thumbSize.load(), 200);
    contents->thumb.clear();
    contents->copyPath = dir.file("copy.jpg");
    listing->props.size = kThumbDeviceLimit;
    Thumb t = open(thumbs.get(*fs.locations, "mtp://phone/DCIM/a.JPG"));
    EXPECT_EQ(t.type, "image/jpeg");
    EXPECT_EQ(t.image.width, 200);
    listing->props.size = 9 * 1024 * 1024;
    EXPECT_EQ(thumbs.get(*fs.locations, "mtp://phone/DCIM/b.jpg"), "");
}
