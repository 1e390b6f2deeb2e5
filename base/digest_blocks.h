// Inside the digests: the block buffering and end padding that MD5, SHA-1, SHA-256 and SHA-512
// share, and the choice among a digest's code paths.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/digests.h"

namespace tarvok::digest_detail {

// The path a digest takes: the first of its own paths `own` (fastest first; portable code is
// every digest's own and goes unnamed) that the processor has and that `pin`, when there is one,
// names; portable code when there is none.
DigestPath chosenPath(std::initializer_list<DigestPath> own, std::optional<DigestPath> pin);

// Whether a SHA-1 or SHA-256 digest uses the SHA instructions.
inline bool usesShaInstructions(std::optional<DigestPath> pin) {
    return chosenPath({DigestPath::shaInstructions}, pin) == DigestPath::shaInstructions;
}

inline uint32_t loadBe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline uint64_t loadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline uint32_t loadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Collects input into whole blocks of `BlockSize` bytes for `compress(state, blocks, count)`
// (whole runs of blocks straight from the caller's buffer) and pads the end as the
// Merkle-Damgård digests do: a 0x80 byte, zeros, then the message length in bits in the last
// `LengthBytes` bytes of a block, big-endian unless `LittleEndianLength`.
template <class State, size_t BlockSize, size_t LengthBytes, bool LittleEndianLength>
class BlockDigest : public StreamDigest {
public:
    using Compress = void (*)(State& state, const uint8_t* blocks, size_t count);

    BlockDigest(const State& initial, Compress compress) : state_(initial), compress_(compress) {}

    void add(const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        total_ += size;
        if (have_) {
            const size_t take = std::min(size, BlockSize - have_);
            std::memcpy(buf_ + have_, p, take);
            have_ += take;
            p += take;
            size -= take;
            if (have_ < BlockSize) return;
            compress_(state_, buf_, 1);
            have_ = 0;
        }
        if (const size_t whole = size / BlockSize) {
            compress_(state_, p, whole);
            p += whole * BlockSize;
            size -= whole * BlockSize;
        }
        std::memcpy(buf_, p, size);
        have_ = size;
    }

protected:
    // Pads, compresses the rest and answers the final state.
    const State& finishBlocks() {
        const uint64_t bits = total_ * 8;
        buf_[have_++] = 0x80;
        if (have_ > BlockSize - LengthBytes) {
            std::memset(buf_ + have_, 0, BlockSize - have_);
            compress_(state_, buf_, 1);
            have_ = 0;
        }
        std::memset(buf_ + have_, 0, BlockSize - have_);
        uint8_t* len = buf_ + BlockSize - 8;  // lengths beyond 2^64 bits never occur here
        for (int i = 0; i < 8; ++i) len[i] = uint8_t(LittleEndianLength ? bits >> (8 * i) : bits >> (56 - 8 * i));
        compress_(state_, buf_, 1);
        return state_;
    }

private:
    State state_;
    Compress compress_;
    uint8_t buf_[BlockSize];
    size_t have_ = 0;
    uint64_t total_ = 0;
};

// Lower-case hexadecimal of words written out in the given byte order.
template <class Word>
std::string wordsHex(const Word* words, size_t count, bool bigEndian) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * sizeof(Word) * 2);
    for (size_t i = 0; i < count; ++i) {
        for (size_t b = 0; b < sizeof(Word); ++b) {
            const size_t shift = bigEndian ? 8 * (sizeof(Word) - 1 - b) : 8 * b;
            const auto byte = uint8_t(words[i] >> shift);
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
    return out;
}

std::unique_ptr<StreamDigest> makeMd5();
std::unique_ptr<StreamDigest> makeSha1(std::optional<DigestPath> pin);
std::unique_ptr<StreamDigest> makeSha256(std::optional<DigestPath> pin);
std::unique_ptr<StreamDigest> makeSha512(std::optional<DigestPath> pin);

}  // namespace tarvok::digest_detail
