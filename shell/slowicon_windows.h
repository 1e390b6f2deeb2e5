// Which icons take the slow-disk detour: non-folder items on local drive letters whose storage
// reports a seek penalty (a spinning disk, where asking the shell costs a head seek per file).
// The seek-penalty query is asked once per drive letter; only definite answers are kept. The
// query is a seam: under Wine the device never answers, so tests inject one.
#pragma once
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvok {

struct SeekPenaltyAnswer {
    bool penalty = false;
    bool definite = false;
};
using SeekPenaltyQuery = std::function<SeekPenaltyAnswer(char letter)>;

// The storage seek-penalty property of a removable or fixed drive's volume; indefinite for other
// drive types, a volume that does not open and a query that fails or answers short.
SeekPenaltyAnswer querySeekPenalty(char letter);

class RotationalDrives {
public:
    explicit RotationalDrives(SeekPenaltyQuery query = querySeekPenalty) : query_(std::move(query)) {}
    // "C", "c:", "C:\" and the like; anything but one letter, and indefinite answers, give false.
    bool volumeIsRotational(std::string_view drive);
    // True for a non-folder on a local drive letter with a seek penalty.
    bool shouldUseSlowIcon(const std::string& path, bool isDir);

private:
    SeekPenaltyQuery query_;
    std::mutex mu_;
    std::unordered_map<char, bool> answers_;
};

// The keys whose slow-disk extraction runs: at most 48 at a time.
class SlowInFlight {
public:
    static constexpr size_t kMax = 48;
    bool tryAdd(const std::string& key);  // false when full or already in flight
    void remove(const std::string& key);
    size_t size() const;

private:
    mutable std::mutex mu_;
    std::set<std::string> keys_;
};

}  // namespace tarvok
