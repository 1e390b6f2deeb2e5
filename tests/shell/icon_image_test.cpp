// The icon canvas: content boxes, normalisation onto a square canvas, PNG text round trips.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "shell/icon_image.h"
#include "tests/shell/icon_test_support.h"

using namespace tarvok;

namespace {

// A transparent w x h image with an opaque (or `alpha`) rectangle.
NRGBA withBox(int w, int h, int left, int top, int bw, int bh, uint8_t alpha = 255) {
    NRGBA img(w, h);
    for (int y = top; y < top + bh; ++y)
        for (int x = left; x < left + bw; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = 200, p[1] = 40, p[2] = 10, p[3] = alpha;
        }
    return img;
}

}  // namespace

TEST(IconCanvas, NormalisationTable) {
    struct Case {
        const char* what;
        NRGBA in;
        bool unchanged;
        int side;                 // canvas side afterwards, when changed
        ContentBox box;           // content box afterwards (alpha 8)
    };
    const Case cases[] = {
        {"30x30 content on 32: S = 1", withBox(32, 32, 1, 1, 30, 30), true, 32, {1, 1, 30, 30, true}},
        {"28x28 content on 32: scaled to 30 at (1,1)", withBox(32, 32, 2, 2, 28, 28), false, 32, {1, 1, 30, 30, true}},
        {"200x100 on 256: 240x120 at (8,68)", withBox(256, 256, 10, 20, 200, 100), false, 256, {8, 68, 240, 120, true}},
        {"content filling a wide image: unchanged, not squared", withBox(40, 20, 0, 0, 40, 20), true, 40, {0, 0, 40, 20, true}},
        {"faint pixels only are still the content", withBox(32, 32, 8, 8, 14, 14, 60), false, 32, {1, 1, 30, 30, true}},
        {"fully transparent passes", withBox(32, 32, 4, 4, 10, 10, 7), true, 32, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = normalizeIconCanvas(c.in);
        ASSERT_TRUE(out);
        if (c.unchanged) {
            EXPECT_EQ(out->width, c.in.width);
            EXPECT_EQ(out->height, c.in.height);
            EXPECT_EQ(out->pix, c.in.pix);
        } else {
            EXPECT_EQ(out->width, c.side);
            EXPECT_EQ(out->height, c.side);
        }
        const ContentBox b = contentBBox(*out, 8);
        EXPECT_EQ(b.found, c.box.found);
        if (c.box.found) {
            EXPECT_EQ(b.left, c.box.left);
            EXPECT_EQ(b.top, c.box.top);
            EXPECT_EQ(b.width, c.box.width);
            EXPECT_EQ(b.height, c.box.height);
        }
    }
    EXPECT_FALSE(normalizeIconCanvas(std::nullopt));
}

TEST(IconCanvas, SmallSolidDotFallsBackToTheHaloBox) {
    // A 4x4 opaque dot inside a 20x20 faint halo: the dot is below a quarter of the side, so the
    // halo's box is the content and fills 94 % of the canvas.
    NRGBA img = withBox(64, 64, 20, 20, 20, 20, 40);
    for (int y = 28; y < 32; ++y)
        for (int x = 28; x < 32; ++x) img.at(x, y)[3] = 255;
    auto out = normalizeIconCanvas(img);
    ASSERT_TRUE(out);
    const ContentBox b = contentBBox(*out, 8);
    EXPECT_EQ(std::max(b.width, b.height), 60);  // 0.94 * 64
}

TEST(IconCanvas, ScalingKeepsColourAndCleanEdges) {
    // Catmull-Rom with straight alpha: an opaque red square scaled up stays red inside, and the
    // transparent canvas around it takes no dark fringe from transparent black pixels.
    NRGBA img = withBox(32, 32, 8, 8, 16, 16);
    auto out = normalizeIconCanvas(img);
    ASSERT_TRUE(out);
    const uint8_t* centre = out->at(16, 16);
    EXPECT_NEAR(centre[0], 200, 1);
    EXPECT_EQ(centre[3], 255);
    for (int x = 0; x < 32; ++x) {
        const uint8_t* p = out->at(x, 16);
        if (p[3] > 64) {
            EXPECT_GT(p[0], 150) << "x=" << x;  // colour kept where the pixel shows
        }
    }
}

TEST(IconCanvas, PngTextRoundTrip) {
    NRGBA img = withBox(17, 9, 2, 3, 5, 4, 130);
    const std::string text = nrgbaToPNGBase64(img);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("data:"), std::string::npos);
    auto back = test::decodeIconText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 17);
    EXPECT_EQ(back->height, 9);
    EXPECT_EQ(back->pix, img.pix);
    EXPECT_EQ(nrgbaToPNGBase64(std::nullopt), "");
    EXPECT_EQ(nrgbaToPNGBase64(NRGBA()), "");
}

