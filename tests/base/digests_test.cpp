// The digests against the standard test vectors, with and without the processor's SHA
// instructions, fed whole and in pieces that cross the block boundaries, and against the
// system's own provider on a larger input.
#include <gtest/gtest.h>

#include <random>

#include "base/digest_windows.h"
#include "base/digests.h"

using tarvok::DigestKind;

namespace {

struct Vector {
    DigestKind kind;
    std::string input;
    std::string hex;
};

std::vector<Vector> vectors() {
    const std::string empty, abc = "abc", two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string million(1000000, 'a');
    const std::string long512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    return {
        {DigestKind::md5, empty, "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestKind::md5, abc, "900150983cd24fb0d6963f7d28e17f72"},
        {DigestKind::md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {DigestKind::sha1, abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestKind::sha1, two, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {DigestKind::sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestKind::sha256, empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestKind::sha256, abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestKind::sha256, two, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {DigestKind::sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {DigestKind::sha512, abc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {DigestKind::sha512, long512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {DigestKind::sha512, million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {DigestKind::crc32, "123456789", "cbf43926"},
        {DigestKind::crc32, "crc11", "0494e066"},  // eight digits with the leading zero
    };
}

class Digests : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !tarvok::cpuHasShaInstructions()) GTEST_SKIP() << "this processor has no SHA instructions";
        tarvok::useShaInstructions(GetParam());
    }
    void TearDown() override { tarvok::useShaInstructions(true); }
};

TEST_P(Digests, StandardVectorsWholeAndInPieces) {
    for (const auto& v : vectors()) {
        EXPECT_EQ(tarvok::digestHex(v.kind, v.input), v.hex) << v.input.substr(0, 20);
        // Pieces of every length around the 64- and 128-byte blocks.
        for (size_t piece : {1, 3, 55, 63, 64, 65, 111, 112, 127, 128, 129, 1000}) {
            auto d = tarvok::makeStreamDigest(v.kind);
            for (size_t at = 0; at < v.input.size(); at += piece) d->add(std::string_view(v.input).substr(at, piece));
            EXPECT_EQ(d->finishHex(), v.hex) << "pieces of " << piece;
        }
    }
}

// Lengths at which the end padding needs one block or two.
TEST_P(Digests, PaddingAtEveryLengthMatchesTheSystemsProvider) {
    std::mt19937 gen(7);
    std::string bytes(300, '\0');
    for (char& c : bytes) c = char(gen());
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::string_view input(bytes.data(), n);
        ASSERT_EQ(tarvok::digestHex(DigestKind::sha256, input), *tarvok::sha256Hex(input)) << n;
        ASSERT_EQ(tarvok::digestHex(DigestKind::md5, input), *tarvok::md5Hex(input)) << n;
    }
    std::string large(5 << 20, '\0');
    for (char& c : large) c = char(gen());
    EXPECT_EQ(tarvok::digestHex(DigestKind::sha256, large), *tarvok::sha256Hex(large));
}

// SHA-512 takes four whole blocks at a time where it can and single blocks otherwise: on varied
// data the two must agree (the standard long vectors repeat one block, which would hide blocks
// mixed up among the four).
TEST(Digests512, FourBlocksAtATimeAgreeWithOneAtATime) {
    std::mt19937 gen(11);
    std::string bytes(128 * 41 + 77, '\0');
    for (char& c : bytes) c = char(gen());
    const std::string whole = tarvok::digestHex(DigestKind::sha512, bytes);
    for (size_t piece : {128, 128 * 5, 128 * 9 + 1, 128 * 16}) {
        auto d = tarvok::makeStreamDigest(DigestKind::sha512);
        for (size_t at = 0; at < bytes.size(); at += piece) d->add(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(d->finishHex(), whole) << "pieces of " << piece;
    }
    // The digest another implementation (OpenSSL's) gives for these bytes, which the C++ standard
    // fixes for mt19937 with this seed.
    EXPECT_EQ(whole.substr(0, 16), "3e8b0f25b3622f00");
}

INSTANTIATE_TEST_SUITE_P(ShaInstructions, Digests, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithShaInstructions" : "Portable"; });

TEST(DigestNames, ExactNamesOnly) {
    EXPECT_EQ(tarvok::digestKindNamed("sha512"), DigestKind::sha512);
    EXPECT_EQ(tarvok::digestKindNamed("crc32"), DigestKind::crc32);
    for (const char* name : {"SHA256", "sha384", "sha-1", "", "md5 "}) EXPECT_FALSE(tarvok::digestKindNamed(name)) << name;
}

}  // namespace
