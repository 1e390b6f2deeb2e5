// The memory blocks of the file clipboard and of drags: the file drop list (CF_HDROP), the
// drop effect, and reading a clipboard block into bytes. One owner for each layout, shared by
// the clipboard routes, the hand-built data object and the tests' readers.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

inline constexpr size_t kHDropHeaderBytes = 20;
inline constexpr size_t kClipReadLimit = 16u * 1024 * 1024;  // larger clipboard blocks are not read
inline constexpr uint32_t kDropEffectCopy = 1;
inline constexpr uint32_t kDropEffectMove = 2;

// The file drop list: the 20-byte header (name offset 20, point 0,0, non-client 0, wide 1), each
// name as UTF-16 with its zero unit, then one more zero unit.
std::string encodeHDrop(const std::vector<std::wstring>& names);
// The names of a file drop list block (always read as UTF-16; see the layout above).
std::vector<std::string> parseHDropBytes(std::string_view block);

// A movable global block holding `bytes`; `what` starts the error messages.
Result<HGLOBAL> globalFromBytes(std::string_view bytes, const char* allocWhat, const char* lockWhat);
// The bytes of a global block, or nothing when it cannot be locked, is empty or exceeds `limit`.
std::optional<std::string> bytesOfGlobal(HGLOBAL h, size_t limit = kClipReadLimit);
// A 4-byte drop effect value as bytes.
std::string dropEffectBytes(uint32_t effect);

// Owner of a global block that nobody has taken yet.
class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(HGLOBAL h) : h_(h) {}
    ~GlobalBlock() {
        if (h_) GlobalFree(h_);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    HGLOBAL get() const { return h_; }
    HGLOBAL release() {
        HGLOBAL h = h_;
        h_ = nullptr;
        return h;
    }

private:
    HGLOBAL h_ = nullptr;
};

}  // namespace tarvok
