// The page side of the window shell as the tests play it: test mode for the windows (no browser
// starts; each window's launch address goes to a file), and a page that connects over the page
// bridge. Tests that use it link WinHTTP.
#pragma once
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace tarvok::test {

// Test mode for an application made with `launchUrlFile = file` in its options: its windows write
// their launch addresses to the file, no browser starts.
struct TestMode {
    explicit TestMode(const std::string& tag = "shell");
    ~TestMode();
    TestMode(const TestMode&) = delete;
    TestMode& operator=(const TestMode&) = delete;
    // The addresses written so far, one a line.
    std::vector<std::string> lines() const;

    ScratchDir dir;
    std::string file;
};

// The port and the launch token of a window's launch address (0 and "" when it has none).
int portOf(const std::string& url);
std::string tokenOf(const std::string& url);

// Connects as the page of a launch address: spends its token for the window's session secret,
// then holds the event stream open until the server ends it (the window's session closes). Gives
// back what the stream sent; empty when the token or the stream was refused.
std::string connectPage(const std::string& url);

// A page connected on a thread of its own (connectPage); its end waits for the stream to end.
class PageConnection {
public:
    explicit PageConnection(std::string url) : thread_([this, url] { streamed_ = connectPage(url); }) {}
    ~PageConnection() {
        if (thread_.joinable()) thread_.join();
    }
    PageConnection(const PageConnection&) = delete;
    PageConnection& operator=(const PageConnection&) = delete;
    // What the stream sent (read once the connection ended).
    const std::string& streamed() {
        if (thread_.joinable()) thread_.join();
        return streamed_;
    }

private:
    std::string streamed_;
    std::thread thread_;
};

}  // namespace tarvok::test
