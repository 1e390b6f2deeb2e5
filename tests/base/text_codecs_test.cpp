#include <gtest/gtest.h>

#include <set>

#include "base/base64.h"
#include "base/files.h"
#include "base/text.h"
#include "base/text_codecs.h"
#include "base/utf8_walk.h"

using namespace tarvok;

namespace {

// The reference pair made at build time by the build machine's own GB18030 decoder: every two-byte
// sequence, every four-byte sequence of the basic plane, a spread of supplementary ones, and the
// decoder's text of the whole stream.
struct Reference {
    std::string bytes, text;
};
const Reference& reference() {
    static const Reference r = [] {
        auto b = readFile(TARVOK_GB18030_REF ".bin");
        auto t = readFile(TARVOK_GB18030_REF ".txt");
        EXPECT_TRUE(b && t) << "reference pair missing";
        return Reference{b ? *b : "", t ? *t : ""};
    }();
    return r;
}

std::string utf8Of(char32_t cp) {
    std::string s;
    appendUtf8(s, cp);
    return s;
}

}  // namespace

TEST(Gb18030, DecodesTheWholeReferenceStreamAsTheTrustedCodecDoes) {
    const auto& ref = reference();
    ASSERT_GT(ref.bytes.size(), 200000u);
    auto text = decodeGb18030(ref.bytes);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_TRUE(*text == ref.text);
}

// Sequence by sequence: each decodes to the trusted codec's character, and each character encodes to
// its first sequence (later duplicates such as A3A0 for U+3000 encode to the first one).
TEST(Gb18030, EverySequenceDecodesAndEncodesLikeTheTrustedCodec) {
    const auto& ref = reference();
    size_t at = 0, ti = 0, four = 0, supplementary = 0, duplicates = 0;
    std::set<char32_t> seen;
    while (at + 2 < ref.bytes.size()) {  // the stream ends with "A\n"
        const bool isFour = static_cast<unsigned char>(ref.bytes[at + 1]) <= 0x39;
        const std::string seq = ref.bytes.substr(at, isFour ? 4 : 2);
        at += seq.size();
        char32_t cp;
        ASSERT_TRUE(nextUtf8(ref.text, ti, cp));
        auto dec = decodeGb18030(seq);
        ASSERT_TRUE(dec) << toHex(seq);
        ASSERT_EQ(*dec, utf8Of(cp)) << toHex(seq);
        auto enc = encodeGb18030(utf8Of(cp));
        ASSERT_TRUE(enc) << std::hex << uint32_t(cp);
        if (seen.insert(cp).second) {
            ASSERT_EQ(toHex(*enc), toHex(seq)) << std::hex << uint32_t(cp);
        } else {
            ++duplicates;
            ASSERT_EQ(*decodeGb18030(*enc), utf8Of(cp));
        }
        four += isFour;
        supplementary += cp >= 0x10000;
    }
    EXPECT_EQ(four, 39420u + supplementary);
    EXPECT_GT(supplementary, 1000u);
    EXPECT_LT(duplicates, 32u);  // the few characters with a second, later sequence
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
