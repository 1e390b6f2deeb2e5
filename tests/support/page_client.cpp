/*
 * Plays the part of a page without a browser: it takes port and token from the start address,
 * posts the token for a session secret, then reads the event stream with that secret and returns
 * what arrived. A missing port, token or secret ends this early with an empty result.
 */
#include "tests/support/page_client.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tarvok::test {

TestMode::TestMode(const std::string& tag) : dir(tag), file(dir.file("urls.txt")) {}

TestMode::~TestMode() = default;

std::vector<std::string> TestMode::lines() const {
    std::vector<std::string> out;
    // The file is read afresh on each call, and one that does not exist yet gives an empty list.
    std::ifstream in(std::filesystem::path(toWide(file)));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

int portOf(const std::string& url) {
    const auto at = url.find("127.0.0.1:");
    return at == std::string::npos ? 0 : std::stoi(url.substr(at + 10));
}

std::string tokenOf(const std::string& url) {
    const auto at = url.find("t=");
    // Takes the rest of the address, so the token is expected to be its last part.
    return at == std::string::npos ? "" : url.substr(at + 2);
}

namespace {

// One request and its whole answer ("" when it failed).
std::string request(HINTERNET connect, const wchar_t* method, const std::wstring& path, const std::string& body) {
    HINTERNET req = WinHttpOpenRequest(connect, method, path.c_str(), nullptr, nullptr, nullptr, 0);
    std::string out;
    if (req && WinHttpSendRequest(req, L"Content-Type: application/json\r\n", DWORD(-1), const_cast<char*>(body.data()),
                                  DWORD(body.size()), DWORD(body.size()), 0) &&
        WinHttpReceiveResponse(req, nullptr)) {
        // Reads until the server ends the answer or a read fails, so for an event stream this call
        // lasts as long as the stream; what came before a failed read is kept.
        char buf[4096];
        DWORD n = 0;
        while (WinHttpReadData(req, buf, sizeof buf, &n) && n > 0) out.append(buf, n);
    }
    if (req) WinHttpCloseHandle(req);
    return out;
}

}  // namespace

std::string connectPage(const std::string& url) {
    const int port = portOf(url);
    const std::string token = tokenOf(url);
    if (port == 0 || token.empty()) return {};
    HINTERNET session = WinHttpOpen(L"tarvok-test-page", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connect = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
    std::string streamed;
    const std::string body = nlohmann::json{{"token", token}, {"nonce", "n1"}}.dump();
    // With exceptions turned off, an empty or malformed answer parses to a discarded value, which
    // fails the is_object check below.
    auto got = nlohmann::json::parse(request(connect, L"POST", L"/__tarvok/session", body), nullptr, false);
    if (got.is_object() && got.contains("secret") && got["secret"].is_string())
        streamed = request(connect, L"GET", toWide("/__tarvok/events?s=" + got["secret"].get<std::string>()), "");
    if (connect) WinHttpCloseHandle(connect);
    if (session) WinHttpCloseHandle(session);
    return streamed;
}

}  // namespace tarvok::test
