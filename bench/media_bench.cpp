// The loopback media server in one run, against references measured the same way:
//  - a 1 GiB file served through "/file" with byte ranges (the whole file from 0, then 16 MiB
//    ranges across it) against a plain loopback server of the benchmark's own (a thread per
//    connection, the range read from the file through a 1 MiB buffer and sent) answering the same
//    ranges; the file is read before each side, so both find it in the system's cache;
//  - the first bytes of a live stream ("/media", plan already made) against ffmpeg's own time
//    from its start to its first output with the same arguments on the same file.
// The two sides of each take turns going first. Prints the medians and their ratios; asserts
// nothing.
//   media_bench.exe FFMPEG FFPROBE DATA_DIR
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "pluginhost/media_server.h"
#include "plugins/manifest.h"
#include "tests/support/raw_http.h"

using namespace tarvok;

namespace {

// A connection to 127.0.0.1:port with one request sent.
SOCKET sendRequest(int port, const std::string& target, const std::string& range) {
    SOCKET s = test::connectLoopback(port);
    if (s == INVALID_SOCKET) return s;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!range.empty()) req += "Range: " + range + "\r\n";
    req += "Connection: close\r\n\r\n";
    send(s, req.data(), int(req.size()), 0);
    return s;
}

// The whole answer read and dropped: the bytes after the head (chunk framing included).
uint64_t fetch(int port, const std::string& target, const std::string& range) {
    SOCKET s = sendRequest(port, target, range);
    if (s == INVALID_SOCKET) return 0;
    static thread_local std::vector<char> buf(1 << 20);
    uint64_t total = 0;
    std::string head;
    bool inBody = false;
    for (;;) {
        int n = recv(s, buf.data(), int(buf.size()), 0);
        if (n <= 0) break;
        if (inBody) {
            total += uint64_t(n);
            continue;
        }
        head.append(buf.data(), size_t(n));
        if (size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
            inBody = true;
            total += head.size() - end - 4;
        }
    }
    closesocket(s);
    return total;
}

// Milliseconds from sending the request to the first byte after the answer's head; the client
// then goes away.
double firstBodyByte(int port, const std::string& target) {
    const double t0 = bench::nowMs();
    SOCKET s = sendRequest(port, target, "");
    if (s == INVALID_SOCKET) return -1;
    std::string got;
    char buf[65536];
    double at = -1;
    for (;;) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // The first chunk's size line and at least one byte of it.
        size_t line = got.find("\r\n", end + 4);
        if (line != std::string::npos && got.size() > line + 2) {
            at = bench::nowMs() - t0;
            break;
        }
    }
    closesocket(s);
    return at;
}

// Milliseconds from starting ffmpeg with these arguments to its first byte of output.
double ffmpegFirstOutput(const std::string& ffmpeg, const std::vector<std::string>& args) {
    std::vector<std::string> cmd{ffmpeg};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ProcessStart ps;
    ps.application = ffmpeg;
    ps.commandLine = buildCommandLine(cmd);
    ps.creationFlags = CREATE_NO_WINDOW;
    const double t0 = bench::nowMs();
    auto child = startPiped(ps);
    if (!child) return -1;
    char b[65536];
    DWORD got = 0;
    const bool ok = ReadFile(child->output.get(), b, sizeof b, &got, nullptr) && got > 0;
    const double at = bench::nowMs() - t0;
    TerminateProcess(child->process.get(), 1);
    WaitForSingleObject(child->process.get(), 10000);
    return ok ? at : -1;
}

// The reference server: one thread per connection, one request each; a "Range: bytes=A-" or
// "bytes=A-B" request answered 206 with that part of the file, read through a 1 MiB buffer.
class PlainRangeServer {
public:
    explicit PlainRangeServer(std::wstring file) : file_(std::move(file)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, SOMAXCONN);
        int len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                SOCKET c = accept(listener_, nullptr, nullptr);
                if (c == INVALID_SOCKET) return;
                std::thread([this, c] { answer(c); }).detach();
            }
        });
    }
    ~PlainRangeServer() {
        closesocket(listener_);
        acceptor_.join();
    }
    int port() const { return port_; }

private:
    void answer(SOCKET c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, size_t(n));
        }
        HANDLE f = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr);
        LARGE_INTEGER size{};
        GetFileSizeEx(f, &size);
        uint64_t first = 0, last = uint64_t(size.QuadPart) - 1;
        if (const size_t at = head.find("Range: bytes="); at != std::string::npos) {
            char* end = nullptr;
            first = std::strtoull(head.c_str() + at + 13, &end, 10);
            if (*end == '-' && std::isdigit(static_cast<unsigned char>(end[1]))) last = std::strtoull(end + 1, nullptr, 10);
        }
        const std::string reply = "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: " +
                                  std::to_string(last - first + 1) + "\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                                  std::to_string(last) + "/" + std::to_string(size.QuadPart) + "\r\nConnection: close\r\n\r\n";
        send(c, reply.data(), int(reply.size()), 0);
        LARGE_INTEGER to{};
        to.QuadPart = LONGLONG(first);
        SetFilePointerEx(f, to, nullptr, FILE_BEGIN);
        std::vector<char> data(1 << 20);
        for (uint64_t left = last - first + 1; left > 0;) {
            DWORD got = 0;
            if (!ReadFile(f, data.data(), DWORD(std::min<uint64_t>(left, data.size())), &got, nullptr) || got == 0) break;
            for (DWORD sent = 0; sent < got;) {
                const int n = send(c, data.data() + sent, int(got - sent), 0);
                if (n <= 0) {
                    left = got = 0;
                    break;
                }
                sent += DWORD(n);
            }
            left -= std::min<uint64_t>(left, got);
        }
        CloseHandle(f);
        shutdown(c, SD_SEND);
        closesocket(c);
    }

    std::wstring file_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread acceptor_;
};

bool makeClip(const std::string& ffmpeg, const std::string& path, const std::vector<std::string>& codecs) {
    std::vector<std::string> cmd{ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=1280x720:rate=30:duration=20", "-f", "lavfi", "-i", "sine=duration=20"};
    cmd.insert(cmd.end(), codecs.begin(), codecs.end());
    cmd.push_back("-shortest");
    cmd.push_back(path);
    ProcessStart ps;
    ps.application = ffmpeg;
    ps.commandLine = buildCommandLine(cmd);
    ps.creationFlags = CREATE_NO_WINDOW;
    auto done = runToEnd(ps, 600000);
    return done && done->exitCode == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "media_bench.exe FFMPEG FFPROBE DATA_DIR\n");
        return 2;
    }
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const std::string ffmpegSrc = toUtf8(argv[1]), ffprobeSrc = toUtf8(argv[2]), data = toUtf8(argv[3]);

    // A media plug-in with ffmpeg and ffprobe in its "vendor" folder.
    ActionManifest plugin;
    plugin.id = "bench.media";
    plugin.dir = joinPath(data, "plug");
    const std::string vendor = joinPath(plugin.dir, "vendor");
    (void)createDirs(vendor);
    for (const auto& [from, name] : {std::pair{ffmpegSrc, "ffmpeg.exe"}, std::pair{ffprobeSrc, "ffprobe.exe"}})
        CopyFileW(toWide(from).c_str(), toWide(joinPath(vendor, name)).c_str(), FALSE);
    const std::string ffmpeg = joinPath(vendor, "ffmpeg.exe"), ffprobe = joinPath(vendor, "ffprobe.exe");

    // The 1 GiB file: bytes that differ from piece to piece.
    const std::string big = joinPath(data, "big.mp4");
    constexpr uint64_t kBig = uint64_t(1) << 30;
    {
        std::string piece(size_t(8) << 20, '\0');
        UniqueFile f(CreateFileW(toWide(big).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        for (uint64_t at = 0; at < kBig; at += piece.size()) {
            for (size_t i = 0; i < piece.size(); i += 4096) piece[i] = char((at + i) * 2654435761u >> 24);
            DWORD put = 0;
            WriteFile(f.get(), piece.data(), DWORD(piece.size()), &put, nullptr);
        }
    }

    MediaPageSession session{plugin.id, "", {}};
    MediaServer media(MediaServerConfig{
        systemCodecClock(), joinPath(data, "TarvokMedia"), false,
        [&session](const std::string& token) -> std::optional<MediaPageSession> {
            if (token != "bench") return std::nullopt;
            return session;
        },
        [&plugin](const std::string&, const std::string&) -> Result<ActionManifest> { return plugin; }});
    const int mediaPort = std::stoi(media.base().substr(media.base().rfind(':') + 1));
    const std::string fileTarget = "/file?k=" + *media.issueFileToken(big);

    PlainRangeServer plain(toWide(big));

    // The ranges a player asks for: the whole file from 0, then 16 MiB here and there.
    std::vector<std::string> ranges{"bytes=0-"};
    constexpr uint64_t kRange = uint64_t(16) << 20;
    for (uint64_t i = 0; i < 64; ++i) {
        const uint64_t first = (i * 7 % 64) * (kBig / 64) + 12345;
        ranges.push_back("bytes=" + std::to_string(first) + "-" + std::to_string(std::min(first + kRange, kBig) - 1));
    }
    auto serveAll = [&](int port, const std::string& target, uint64_t& bytes) {
        const double t0 = bench::nowMs();
        bytes = 0;
        for (const auto& r : ranges) bytes += fetch(port, target, r);
        return bench::nowMs() - t0;
    };
    uint64_t mediaBytes = 0, plainBytes = 0;
    bench::Rounds ranged;
    for (int round = 0; round < 3; ++round)
        bench::turn(
            round, ranged, [&] { serveAll(plain.port(), "/big.mp4", plainBytes); },
            [&] { serveAll(mediaPort, fileTarget, mediaBytes); }, [&] { bench::readThrough(toWide(big)); });
    const double mib = double(kBig) / double(1u << 20) * 2;  // the whole file and 64 x 16 MiB
    const bench::Figure fr = bench::speedFigure("media", "1 GiB file with ranges (speed)", ranged, mib, ">= 0.90");
    std::printf("1 GiB file with ranges    media server median %.0f ms (%.0f MiB/s)   plain range server %.0f ms (%.0f MiB/s)   "
                "speed ratio %.2f (target >= 0.90)   bytes %llu / %llu   (3 rounds, the plain server first in round 1, then "
                "in turns)\n",
                ranged.oursMedian(), fr.ours, ranged.refMedian(), fr.ref, fr.ratio, (unsigned long long)mediaBytes,
                (unsigned long long)plainBytes);
    std::vector<bench::Figure> figures{fr};
    DeleteFileW(toWide(big).c_str());

    // Live streams: a clip whose streams are copied and one that is re-encoded.
    struct Clip {
        const char* label;
        std::string path;
        std::vector<std::string> codecs;
    } clips[] = {
        {"H.264/AAC .mkv (copy)", joinPath(data, "copy.mkv"), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
        {"MPEG-4/MP3 .avi (re-encode)", joinPath(data, "encode.avi"), {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
    };
    for (const Clip& c : clips) {
        if (!makeClip(ffmpegSrc, c.path, c.codecs)) {
            std::printf("%-28s could not make the clip\n", c.label);
            continue;
        }
        session.files = {c.path};
        auto waitIdle = [&] {
            for (int i = 0; i < 2000 && media.liveStreams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        const double firstEver = firstBodyByte(mediaPort, "/media?token=bench&i=0");  // the plan (and ffmpeg) is probed here
        waitIdle();
        MediaRemuxPlans plans;
        FFmpegOptions options;
        const MediaRemuxPlan plan = plans.planFor(ffprobe, c.path);
        const std::vector<std::string> args = liveStreamArgs(c.path, 0, plan, !plan.copy && options.knowsFpsMode(ffmpeg));
        const bench::Rounds live = bench::alternate(
            7, [&] { return ffmpegFirstOutput(ffmpeg, args); },
            [&] {
                const double ms = firstBodyByte(mediaPort, "/media?token=bench&i=0");
                waitIdle();
                return ms;
            });
        auto f = bench::timeFigure("media", std::string("live first bytes, ") + c.label, live, "<= 1.50");
        std::printf("%-28s live first bytes median %.0f ms   ffmpeg's first output %.0f ms   ratio %.2f (target <= 1.50)   "
                    "first request with the probe %.0f ms   (7 rounds, ffmpeg first in round 1, then in turns)\n",
                    c.label, f.ours, f.ref, f.ratio, firstEver);
        figures.push_back(f);
    }
    for (const auto& f : figures) bench::result(f);
    return 0;
}
