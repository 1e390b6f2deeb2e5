// The window shell's updater: reads the release manifest from the one update source, compares
// the release's version with the running one, and downloads the release's artefact into a
// staging folder of its own, checking its size and SHA-256 digest before it is offered.
//
// The manifest is JSON: {"version", "notes", "publishedAt" (RFC 3339, optional), "metadata"
// (free map, optional), "artifacts": [{"platform", "url", "size", "sha256"}]}. The artefact
// for "windows-x64" (or the first without a platform) is used; its address may be relative to
// the manifest's and must be HTTPS like the manifest's.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"

namespace tarvok::webshell {

// Staging folders are made in the temporary folder with names that begin with this prefix.
inline constexpr char kUpdateStagingPrefix[] = "tarvok-update-";

struct UpdateRelease {
    std::string version;
    std::string notes;
    int64_t publishedAt = 0;  // Unix seconds; 0 when the manifest gives no time
    nlohmann::json metadata = nlohmann::json::object();
    std::string url;          // the artefact's absolute HTTPS address
    int64_t size = 0;
    std::string sha256;       // 64 lower-case hexadecimal digits
};

// Dotted numeric versions ("1.10.0" > "1.9"); a leading "v" and missing parts (as 0) are
// allowed, each part counts by its leading digits. Negative, zero or positive like strcmp.
int compareVersions(const std::string& a, const std::string& b);

// Reads a manifest; `manifestUrl` resolves a relative artefact address.
Result<UpdateRelease> parseReleaseManifest(const std::string& text, const std::string& manifestUrl);

// "2026-11-28T16:52:00Z" or with an offset ("+08:00"), fractions allowed: Unix seconds.
std::optional<int64_t> parseRfc3339(const std::string& text);

struct UpdaterEvents {
    std::function<void(uint64_t written, uint64_t total)> progress;  // total 0: unknown
    std::function<void()> verifying;
};

// An update source: one manifest address, HTTPS only.
struct UpdateSource {
    std::string manifestUrl;
};
Result<UpdateSource> makeUpdateSource(const std::string& manifestUrl);

// Carried by the download's errors when no release was found by a check, and when another
// download still runs.
extern const ErrorTag errNoReleaseTag;
extern const ErrorTag errDownloadRunningTag;

class Updater {
public:
    // `stagingRoot` empty: the system's temporary folder.
    static Result<std::unique_ptr<Updater>> create(std::string currentVersion, UpdateSource source,
                                                   UpdaterEvents events, std::string stagingRoot = {});

    // The newer release when there is one (remembered for the download), nothing when the
    // manifest's version is not newer.
    Result<std::optional<UpdateRelease>> check(std::chrono::milliseconds limit);
    // Downloads the release of the last check, verifies it and answers the staged file's path.
    Result<std::string> download(std::chrono::milliseconds limit);
    // The staged file of the last successful download; empty when there is none.
    std::string stagedPath() const;
    // The release of the last check that found one.
    std::optional<UpdateRelease> release() const;
    const std::string& currentVersion() const { return current_; }

private:
    Updater(std::string current, UpdateSource source, UpdaterEvents events, std::string stagingRoot);
    Result<std::string> fetchInto(const UpdateRelease& r, std::chrono::milliseconds limit);

    std::string current_;
    UpdateSource source_;
    UpdaterEvents events_;
    std::string stagingRoot_;
    mutable std::mutex mu_;  // guards the three below
    std::optional<UpdateRelease> release_;
    std::string staged_;
    bool downloading_ = false;
};

}  // namespace tarvok::webshell
