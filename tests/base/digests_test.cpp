// The digests on each of their code paths (portable code, the SHA instructions, BMI2, AVX2):
// against the standard test vectors, fed whole and in pieces that cross the block boundaries,
// and against digests computed by other implementations (the system's provider, OpenSSL).
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>

#include "base/digest_windows.h"
#include "base/digests.h"

using tarvok::DigestKind;

namespace tarvok {

static const char* pathName(DigestPath path) {
    switch (path) {
        case DigestPath::portable: return "Portable";
        case DigestPath::shaInstructions: return "ShaInstructions";
        case DigestPath::bmi2: return "Bmi2";
        case DigestPath::avx2: return "Avx2";
    }
    return "?";
}
static void PrintTo(DigestPath path, std::ostream* os) { *os << pathName(path); }

}  // namespace tarvok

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

using tarvok::DigestPath;
using tarvok::pathName;

// Each case runs with the digests pinned to one path; one the processor lacks is skipped by name.
class DigestsOnEachPath : public ::testing::TestWithParam<DigestPath> {
protected:
    void SetUp() override {
        if (!tarvok::cpuHasDigestPath(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << pathName(GetParam()) << " path";
    }
    // The digests of the case's path.
    static std::string hex(DigestKind kind, std::string_view bytes) { return tarvok::digestHex(kind, bytes, GetParam()); }
    static std::unique_ptr<tarvok::StreamDigest> digest(DigestKind kind) { return tarvok::makeStreamDigest(kind, GetParam()); }
};
class Sha256OnEachPath : public DigestsOnEachPath {};
class Sha512OnEachPath : public DigestsOnEachPath {};

const auto kPathNames = [](const auto& info) { return std::string(pathName(info.param)); };

// The test bytes: the low eight bits of each output of std::mt19937 seeded 11, which the C++
// standard fixes, so another program can make the same bytes.
std::string variedBytes(size_t n) {
    std::mt19937 gen(11);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(gen());
    return bytes;
}

TEST_P(DigestsOnEachPath, StandardVectorsWholeAndInPieces) {
    for (const auto& v : vectors()) {
        EXPECT_EQ(hex(v.kind, v.input), v.hex) << v.input.substr(0, 20);
        // Pieces of every length around the 64- and 128-byte blocks.
        for (size_t piece : {1, 3, 55, 63, 64, 65, 111, 112, 127, 128, 129, 1000}) {
            auto d = digest(v.kind);
            for (size_t at = 0; at < v.input.size(); at += piece) d->add(std::string_view(v.input).substr(at, piece));
            EXPECT_EQ(d->finishHex(), v.hex) << "pieces of " << piece;
        }
    }
}

// Lengths at which the end padding needs one block or two, and several MiB of varied blocks.
TEST_P(Sha256OnEachPath, PaddingAtEveryLengthAndALargeInputMatchTheSystemsProvider) {
    const std::string bytes = variedBytes(300);
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::string_view input(bytes.data(), n);
        ASSERT_EQ(hex(DigestKind::sha256, input), *tarvok::sha256Hex(input)) << n;
        ASSERT_EQ(hex(DigestKind::md5, input), *tarvok::md5Hex(input)) << n;
    }
    const std::string large = variedBytes(5 << 20);
    EXPECT_EQ(hex(DigestKind::sha256, large), *tarvok::sha256Hex(large));
}

// SHA-512 of the first n test bytes as OpenSSL computes it ("openssl dgst -sha512"): lengths at
// which the end padding needs one block or two, one run of four whole blocks, four and three
// more, and a large input whose 40963 whole blocks go four at a time with the next four prepared
// beside them, then three alone (the standard long vectors repeat one block, which would hide
// blocks mixed up among the four).
TEST_P(Sha512OnEachPath, MatchesOpenSslAtTheBlockBoundariesAndOverSeveralMiB) {
    constexpr size_t kLarge = (5 << 20) + 3 * 128 + 77;
    const struct {
        size_t n;
        const char* hex;
    } cases[] = {
        {0, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {111, "9d321cf1113ac1de2ff12792fea6865eaf06b1510e440627ee0d8372b85235aaf29a894797449baac31360b92774d2f5802f1ff425f0279ad000168587f54f89"},
        {112, "074432d8027ee6106de0e67e5caf4caf99922f4371129ced875a03aef35adbd0f63891576da936064429a15014e62eebbd4e1ce5be0e7a5fcf528cf020ea6549"},
        {127, "98d02e75fe1bb4629c57f6c57893bd384181820701f7f68b8fc1ed775eaa73a4821789c5a6a0fce8266b049448f9643231ffb0605796a4db968bd2c8ffe1d738"},
        {128, "5e654dcc7ccea7dda0c0788e609e01752b15b59403799f1c7f158166e125eba274eb46fc24d9bcb0848403d975ea53583475d62560d22e217f3a3dc4fdf00da5"},
        {239, "3143a7de96443df1d7f03536c235fa62a4362e9df9da544c642d2adddcfb34c7887dbc577d7f7d558c82cab0e9ade7bb9f0a6b0b0ef1c6db6ff0c5c9a0be222a"},
        {240, "bae345008860bca101388551d3901d4a17937b6f1ce2d02308dfed39e38f8259d8789b1148f4b3a30c341be3dafc738db0c30d6fdae81bf6f0fc05c92645a999"},
        {256, "4a7ae2752f59bce953ba128fd27b7781c6a26c82f087b9fef4ec0239a6ed4b4dbc8f025c906dbf665f3ebd4f9e94829ea1367d589a0a8fd55267fb4fe3b6dea4"},
        {512, "49ef8de24cbf3162737820dc948d808e55f84bc7574dfed8fb2f8e159905c5681cc89d9b5918e8f4d2831cf7fd2bc31c67cdf6e5fc8be41f7e7be91de89c8042"},
        {901, "c430124df4bbdb712a5fa575b00a88e7a6efbf9c4f614adf3ac8c091656b47e2419bb4bb638ed5894741df626d6d7fdfba0fffb2daed1e0b2f3f57997aaefe9a"},
        {kLarge, "9e9001b7eb6bcc5ae777955517a6c46df405c90d8eac43801585e095ed05d81decc75802f9a74d8fd3f9320216ff634851cb84669da99b9b81e11c1334638c6a"},
    };
    const std::string bytes = variedBytes(kLarge);
    for (const auto& c : cases) {
        const std::string_view input(bytes.data(), c.n);
        EXPECT_EQ(hex(DigestKind::sha512, input), c.hex) << c.n << " bytes";
    }
    // The large input in pieces: runs of whole blocks of every count modulo four, and pieces that
    // leave part of a block behind each time.
    for (size_t piece : {128, 128 * 5, 128 * 9 + 1, 128 * 16, 1000}) {
        auto d = digest(DigestKind::sha512);
        for (size_t at = 0; at < bytes.size(); at += piece) d->add(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(d->finishHex(), std::string(cases[std::size(cases) - 1].hex)) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DigestsOnEachPath,
                         ::testing::Values(DigestPath::portable, DigestPath::shaInstructions, DigestPath::bmi2,
                                           DigestPath::avx2),
                         kPathNames);
INSTANTIATE_TEST_SUITE_P(Paths, Sha256OnEachPath, ::testing::Values(DigestPath::portable, DigestPath::shaInstructions),
                         kPathNames);
INSTANTIATE_TEST_SUITE_P(Paths, Sha512OnEachPath,
                         ::testing::Values(DigestPath::portable, DigestPath::bmi2, DigestPath::avx2), kPathNames);

TEST(DigestNames, ExactNamesOnly) {
    EXPECT_EQ(tarvok::digestKindNamed("sha512"), DigestKind::sha512);
    EXPECT_EQ(tarvok::digestKindNamed("crc32"), DigestKind::crc32);
    for (const char* name : {"SHA256", "sha384", "sha-1", "", "md5 "}) EXPECT_FALSE(tarvok::digestKindNamed(name)) << name;
}

}  // namespace
