#include <gtest/gtest.h>

#include <set>

#include "base/base64.h"
#include "base/files.h"
#include "base/text.h"
#include "base/text_codecs.h"
#include "base/utf8_walk.h"

using namespace tarvok;

namespace {

std::string utf8Of(char32_t cp) {
    std::string s;
    appendUtf8(s, cp);
    return s;
}

}  // namespace

// Pairs of the standard, both ways: one-, two- and four-byte forms, the first and last four-byte
// sequences of the basic plane and of the supplementary planes, and the first user-defined one.
TEST(Gb18030, KnownPairsOfTheStandard) {
    struct Pair {
        char32_t cp;
        const char* hex;
    };
    for (const auto& p : std::vector<Pair>{
             {0x0041, "41"},
             {0x0080, "81308130"},
             {0x00A4, "a1e8"},
             {0x00A5, "81308436"},
             {0x00A7, "a1ec"},
             {0x00A8, "a1a7"},
             {0x00B0, "a1e3"},
             {0x00B7, "a1a4"},
             {0x0101, "a8a1"},
             {0x20AC, "a2e3"},
             {0x3000, "a1a1"},
             {0x4E02, "8140"},
             {0x4E2D, "d6d0"},
             {0x554A, "b0a1"},
             {0xE000, "aaa1"},
             {0xFF01, "a3a1"},
             {0xFFFF, "8431a439"},
             {0x10000, "90308130"},
             {0x20000, "95328236"},
             {0x10FFFF, "e3329a35"},
         }) {
        const std::string text = utf8Of(p.cp);
        auto enc = encodeGb18030(text);
        ASSERT_TRUE(enc) << std::hex << uint32_t(p.cp);
        EXPECT_EQ(toHex(*enc), p.hex) << std::hex << uint32_t(p.cp);
        std::string bytes;
        for (size_t i = 0; i + 1 < std::string_view(p.hex).size(); i += 2)
            bytes += char(std::stoi(std::string(p.hex + i, 2), nullptr, 16));
        auto dec = decodeGb18030(bytes);
        ASSERT_TRUE(dec) << p.hex;
        EXPECT_EQ(*dec, text) << p.hex;
    }
}

// Every character of the basic plane outside the surrogates encodes, and its sequence decodes back
// to it, and so does a spread of the supplementary planes: the tables leave no character out and
// the two directions agree. The only exceptions are the few private-use code points whose
// sequences now belong to standard characters.
TEST(Gb18030, EveryCharacterGoesBothWays) {
    std::vector<char32_t> refused;
    for (char32_t cp = 1; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 0x3FF) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string text = utf8Of(cp);
        auto enc = encodeGb18030(text);
        if (!enc) {
            refused.push_back(cp);
            continue;
        }
        auto dec = decodeGb18030(*enc);
        ASSERT_TRUE(dec) << std::hex << uint32_t(cp);
        ASSERT_EQ(*dec, text) << std::hex << uint32_t(cp);
    }
    EXPECT_LT(refused.size(), 32u);
    for (char32_t cp : refused) EXPECT_TRUE(cp >= 0xE000 && cp <= 0xF8FF) << std::hex << uint32_t(cp);
    // Each two-byte sequence is a character, and one whose character has an earlier sequence
    // (a later duplicate) still decodes to that character.
    size_t mapped = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string seq{char(lead), char(trail)};
            auto one = decodeGb18030(seq);
            if (!one) continue;
            ++mapped;
            auto back = encodeGb18030(*one);
            ASSERT_TRUE(back) << toHex(seq);
            EXPECT_EQ(*decodeGb18030(*back), *one) << toHex(seq);
        }
    EXPECT_EQ(mapped, 126u * 190u);
}

TEST(Gb18030, RefusesWhatIsNotACharacter) {
    const char* const bad[] = {
        "\x81",                  // cut two-byte sequence
        "a\xFF",                 // no sequence begins with FF
        "\x81\x7F",              // 7F is no trail byte
        "\x81\x30\x81",          // cut four-byte sequence
        "\x81\x30\x7F\x30",      // bad third byte
        "\x84\x31\xA5\x30",      // past the last basic-plane sequence
        "\xE3\x32\x9A\x36",      // past U+10FFFF
        "\xFE\x39\xFE\x39",
    };
    for (const char* b : bad) EXPECT_FALSE(decodeGb18030(b)) << toHex(b);
    EXPECT_FALSE(encodeGb18030("\xC3"));        // cut UTF-8
    EXPECT_FALSE(encodeGb18030("\xED\xA0\x80"));  // a surrogate in UTF-8
    EXPECT_EQ(toHex(*encodeGb18030("A中\xF0\xA0\x80\x80")), "41d6d095328236");
}

TEST(Utf16, SurrogatesOddBytesAndMarks) {
    EXPECT_EQ(decodeUtf16(std::string("A\0\x3D\xD8\x00\xDE", 6), false), "A\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeUtf16(std::string("\0A\xD8\x3D\xDE\x00", 6), true), "A\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeUtf16(std::string("A\0B", 3), false), "A");                 // last odd byte ignored
    EXPECT_EQ(decodeUtf16(std::string("\x00\xD8" "A\0", 4), false), "\xEF\xBF\xBD" "A");  // unpaired high
    EXPECT_EQ(decodeUtf16(std::string("\x00\xDC", 2), false), "\xEF\xBF\xBD");  // lone low
    EXPECT_EQ(toHex(encodeUtf16("A\xF0\x9F\x98\x80", false, true)), "fffe41003dd800de");
    EXPECT_EQ(toHex(encodeUtf16("A\xF0\x9F\x98\x80", true, true)), "feff0041d83dde00");
}

TEST(Base64, StandardPaddedAndRawForms) {
    EXPECT_EQ(encodeBase64(""), "");
    EXPECT_EQ(encodeBase64("f"), "Zg==");
    EXPECT_EQ(encodeBase64("fo"), "Zm8=");
    EXPECT_EQ(encodeBase64("foo"), "Zm9v");
    EXPECT_EQ(encodeBase64("\xFF\xFE\xFD"), "//79");
    EXPECT_EQ(decodeBase64("Zm8="), "fo");
    EXPECT_EQ(decodeBase64("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(decodeBase64("Zm8", false), "fo");
    EXPECT_FALSE(decodeBase64("Zm8"));          // padded form needs its "="
    EXPECT_FALSE(decodeBase64("Zm8=", false));  // raw form has none
    EXPECT_FALSE(decodeBase64("Zm=8"));
    EXPECT_FALSE(decodeBase64("Z"));
    EXPECT_FALSE(decodeBase64("Zm9v!"));
    EXPECT_FALSE(decodeBase64("Zh=="));  // non-zero unused bits
}
