// The loopback media server: audio and video for the preview pane and the media plug-in pages,
// and the image viewer's pictures.
// "/file" hands a local file behind a media file token to the web view with byte ranges;
// "/media" streams a plug-in page's file as fragmented MP4 made by ffmpeg on the fly; "/probe"
// (only with TARVOK_MEDIA_PROBE=1 at start) streams a token's file the same way. The server
// listens on 127.0.0.1 only, starts with the user-facing instance (or on first use) and runs until
// the program ends.
//
// Media file tokens are 32 hexadecimal characters from the system's random source, valid while
// used at least every 30 minutes; every issue, use and miss goes to "media-file.log" (written
// behind the requests, complete once the server has ended).
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pluginhost/codec_service.h"
#include "pluginhost/media_livp.h"
#include "pluginhost/media_tools.h"
#include "webshell/http_types.h"

namespace tarvok {

struct ActionManifest;
namespace webshell {
class HttpListener;
class TaskPool;
struct WireRequest;
struct WireResponse;
}  // namespace webshell

// What a plug-in page session gives the media routes: its plug-in, its custom plug-in folder and
// its files.
struct MediaPageSession {
    std::string pluginId, customRoot;
    std::vector<std::string> files;
};

struct MediaServerConfig {
    std::shared_ptr<CodecClock> clock;
    std::string mediaDir;  // "TarvokMedia" in the temporary folder: the logs, Live Photo videos
    bool probeRoute = false;  // TARVOK_MEDIA_PROBE was "1" at start
    // The page sessions (by page token) and the action plug-ins (by id and custom folder).
    std::function<std::optional<MediaPageSession>(const std::string& pageToken)> pageSession;
    std::function<Result<ActionManifest>(const std::string& id, const std::string& customRoot)> findAction;
    // The main page's origin ("http://127.0.0.1:PORT"; may be empty). Only that origin may read
    // what "/file" serves (the image viewer draws its picture onto a canvas to write it back):
    // a request carrying exactly this Origin is answered with it as the allowed origin.
    std::function<std::string()> pageOrigin;
    size_t liveErrorCap = 64 * 1024;  // bytes of ffmpeg's standard error kept in "ffmpeg-live.log" per stream
};

class MediaServer {
public:
    static constexpr auto kTokenLife = std::chrono::minutes(30);

    explicit MediaServer(MediaServerConfig config);
    ~MediaServer();

    // "http://127.0.0.1:PORT", or "" when the server could not listen (never retried).
    std::string base();
    // A new token for an existing file; nothing when it can't be read, is a folder, or the
    // server does not run.
    std::optional<std::string> issueFileToken(const std::string& path);
    // GetMediaStreamURL: the server's own "/file" address of a new token, or "". The main page
    // plays it directly (its media sources allow the loopback server); the "/extplugin/" routes,
    // media-jump among them, live on the plug-in origin only, which the main page does not reach.
    std::string streamUrl(const std::string& path);
    // Where "api/media-jump" sends a token: the server's "/file".
    std::string jumpTarget(const std::string& token);
    // GetPictureAddressBase: "<base>/picture?s=<key>&p=" with a new picture key, or "" when the
    // server does not run. The main page's image viewer appends a picture's path (URI-encoded) and
    // so forms each picture's address itself: its first picture costs one request to the server
    // instead of an address call and then the file. A key opens only picture files (by their
    // extension) on this machine's drives, and slides and expires as a file token does.
    std::string pictureAddressBase();
    // Ends the token of an address that streamUrl or jumpTarget made ("k=" in its query), before
    // its time runs out: the file is no longer reachable through it. Unknown tokens are ignored.
    void releaseStreamUrl(const std::string& url);

    // The plug-in page routes "api/mediainfo" and "api/media", for the plug-in route handler.
    void mediaInfoRoute(const webshell::HttpRequest& req, webshell::HttpResponse& res);
    void mediaRoute(const webshell::HttpRequest& req, webshell::HttpResponse& res);

    // The server's own requests.
    void handle(const webshell::WireRequest& req, webshell::WireResponse& res);

    size_t liveStreams() const { return liveCount_; }

    // One line of "media-file.log" (the plug-in routes' media-jump writes there too).
    void log(const std::string& line);

private:
    // The path of a live file token (a live picture key: empty), which then counts as used.
    std::optional<std::string> useToken(const std::string& token, bool pictureKey = false);
    void servePicture(const webshell::WireRequest& req, webshell::WireResponse& res);
    void allowPageOrigin(const webshell::WireRequest& req, webshell::WireResponse& res);
    void serveFile(const webshell::WireRequest& req, webshell::WireResponse& res, const std::string& path);
    void serveLive(webshell::WireResponse& res, const std::string& source, double start, const ActionManifest& m);
    // (session, index) of "token" and "i", or false with the error reply set.
    struct Target {
        MediaPageSession session;
        size_t index = 0;
    };
    template <class Req, class Res>
    std::optional<Target> sessionTarget(const Req& req, Res& res);

    MediaServerConfig config_;
    std::once_flag started_;
    std::string base_;
    std::atomic<int> port_{0};
    std::unique_ptr<webshell::HttpListener> listener_;
    std::mutex tokensMutex_;
    struct Entry {
        std::string path;  // a file token's file
        std::chrono::system_clock::time_point used;
        bool pictureKey = false;  // a key of the "/picture" route, for no one file
    };
    std::map<std::string, Entry> tokens_;
    // Files a new random token for `entry` (its last use now), ending the expired ones.
    Result<std::string> newToken(Entry entry);
    std::unique_ptr<webshell::TaskPool> logWriter_;  // one thread: the log's lines in order
    MediaRemuxPlans plans_;
    LivpVideos livpVideos_;
    FFmpegOptions ffmpegOptions_;
    std::atomic<size_t> liveCount_{0};
};

}  // namespace tarvok
