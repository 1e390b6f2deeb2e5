// Live Photo packages (".livp": a zip archive of a picture and a QuickTime video): the video the
// media pages play in their place, extracted once per package version into the media folder.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

namespace tarvok {

// At most this much is inflated from one package (all entries together): a package that claims
// or inflates to more is refused as a whole.
inline constexpr uint64_t kLivpMaxInflated = 512ull << 20;

// "TarvokMedia" in the temporary folder.
std::string mediaTempDir();
// The file named by the source key of `path` with `ext` (".mov"), in `mediaDir`.
std::string mediaTempPathExt(const std::string& mediaDir, const std::string& path, const std::string& ext);

// The largest ".mov" entry (any case, size above 0; the first of equal ones) of the package,
// written to `target` through "target.part"; false, and no ".part" left, when there is none or
// anything fails.
bool extractLivpVideo(const std::string& package, const std::string& target, uint64_t maxInflated = kLivpMaxInflated);

// The videos of the Live Photo packages the media routes play, in one media folder.
class LivpVideos {
public:
    explicit LivpVideos(std::string mediaDir) : mediaDir_(std::move(mediaDir)) {}

    // The playable source of a path: the path itself, or for a ".livp" package its video
    // (extracted into the media folder unless already there), or "" when the package has no video.
    std::string sourceOf(const std::string& path);

private:
    const std::string mediaDir_;
    // Two first requests for one package would write the same ".part" file: extractions take turns.
    std::mutex extractMu_;
};

}  // namespace tarvok
