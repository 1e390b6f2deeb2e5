/*
 * Converts between byte strings and the memory layouts the clipboard uses: file names to and from
 * a drop list, an effect value to four bytes, and bytes to and from global memory. The encoders
 * create the whole zero-filled string first and then write into it at offsets, so terminators and
 * unused header fields need no writes of their own. Numbers are stored least significant byte
 * first.
 */
#include "transfer/clip_blocks_windows.h"

#include <cstring>

#include "base/text.h"

namespace tarvok {

namespace {
void putU32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t getU32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}
}  // namespace

std::string encodeHDrop(const std::vector<std::wstring>& names) {
    // Starts at 1 for the closing zero unit: names "a" and "bc" need 1 + 2 + 3 = 6 units, so the
    // block is 20 + 12 = 32 bytes.
    size_t units = 1;
    for (const auto& n : names) units += n.size() + 1;
    std::string out(kHDropHeaderBytes + units * 2, '\0');
    putU32(out, 0, static_cast<uint32_t>(kHDropHeaderBytes));
    putU32(out, 16, 1);
    size_t at = kHDropHeaderBytes;
    for (const auto& n : names) {
        std::memcpy(out.data() + at, n.data(), n.size() * 2);
        at += (n.size() + 1) * 2;
    }
    return out;
}

std::vector<std::string> parseHDropBytes(std::string_view b) {
    std::vector<std::string> names;
    if (b.size() < kHDropHeaderBytes) return names;
    const size_t off = getU32(b, 0);
    if (off == 0 || off >= b.size()) return names;
    size_t at = off;
    std::wstring cur;
    // Needs two bytes for each unit, so an odd byte at the end is ignored.
    while (at + 1 < b.size()) {
        const wchar_t u = static_cast<wchar_t>(static_cast<unsigned char>(b[at]) |
                                               (static_cast<unsigned char>(b[at + 1]) << 8));
        at += 2;
        if (u == 0) {
            if (cur.empty()) return names;
            names.push_back(toUtf8(cur));
            cur.clear();
        } else {
            cur.push_back(u);
        }
    }
    // A block cut off before its zero unit still yields the name read so far.
    if (!cur.empty()) names.push_back(toUtf8(cur));
    return names;
}

Result<HGLOBAL> globalFromBytes(std::string_view bytes, const char* allocWhat, const char* lockWhat) {
    GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size()));
    if (!block.get()) return fail(lastError(allocWhat));
    void* p = GlobalLock(block.get());
    if (!p) return fail(lockWhat);
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block.get());
    // Passes ownership to the caller; on the earlier returns the block's destructor frees the
    // memory.
    return block.release();
}

std::optional<std::string> bytesOfGlobal(HGLOBAL h, size_t limit) {
    if (!h) return std::nullopt;
    const void* p = GlobalLock(h);
    if (!p) return std::nullopt;
    const size_t n = GlobalSize(h);
    std::optional<std::string> out;
    if (n > 0 && n <= limit) out.emplace(static_cast<const char*>(p), n);
    GlobalUnlock(h);
    return out;
}

std::string dropEffectBytes(uint32_t effect) {
    std::string out(4, '\0');
    putU32(out, 0, effect);
    return out;
}

}  // namespace tarvok
