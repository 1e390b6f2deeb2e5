/*
 * Runs the servers through a host shell script, one call per action, with the result read back
 * from an answer file. start() has to come first, as it makes the folder, the certificates and the
 * trust that serve() builds on; stop() undoes these. A failure is kept as text in problem_, after
 * which serve() returns an empty address.
 */
#include "tests/support/local_https_server.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <cstdio>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/host_script.h"
#include "tests/support/trusted_roots.h"
#include "webshell/page_surface.h"

namespace tarvok::test {

namespace {

std::string hostScript(const std::vector<std::string>& args, const std::string& answerFile) {
    std::vector<std::string> all = {LOCAL_HTTPS_SERVER_SCRIPT};  // a host path
    all.insert(all.end(), args.begin(), args.end());
    // The first argument is the script's own path; shift drops it, so the script sees "certs",
    // "serve" or "stop" as its $1.
    return runHostScript("s=$1; shift; exec /bin/sh \"$s\" \"$@\"", all, answerFile);
}

std::string unix(const std::string& p) { return webshell::browser::unixPath(p); }

}  // namespace

// ASSERT_TRUE leaves just this function on failure, so the caller carries on with the test marked
// as failed.
void serveRaw(const std::string& path, std::string_view answer) { ASSERT_TRUE(writeFileAtomic(path, answer)) << path; }

void serveFile(const std::string& path, std::string_view body) {
    serveRaw(path, "HTTP/1.0 200 ok\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body));
}

std::string LocalHttpsServers::file(const std::string& name) const { return dir_ ? dir_->file(name) : name; }

void LocalHttpsServers::start(const std::string& scratchName) {
    dir_ = std::make_unique<ScratchDir>(scratchName);
    www_ = dir_->file("www");
    CreateDirectoryW(toWide(www_).c_str(), nullptr);
    if (unix(dir_->path()).empty()) {
        problem_ = "no host to run the servers on (not under Wine)";
        return;
    }
    // The answer file is named twice: as a host path for the script to write, and as a Windows
    // path to wait on.
    const std::string a = hostScript({"certs", unix(dir_->path()), unix(file("certs.answer"))}, file("certs.answer"));
    if (!a.starts_with("ok")) {
        problem_ = "certificates: " + a;
        return;
    }
    if (auto r = changeTrustedRoots("add", file("ca.der")); r.exitCode != 0) {
        problem_ = "the test authority could not be added to the trusted roots: " + r.err;
        return;
    }
    caAdded_ = true;
}

std::string LocalHttpsServers::serve(const std::string& cert) {
    if (!problem_.empty() || !dir_) return {};
    const std::string answer = file(cert + ".answer");
    const std::string a =
        hostScript({"serve", unix(www_), unix(file(cert + ".pem")), unix(file(cert + ".key")), unix(answer)}, answer);
    const size_t blank = a.find(' ');
    if (blank == std::string::npos || a.empty() || !std::isdigit(static_cast<unsigned char>(a[0]))) {
        problem_ = "server " + cert + ": " + a;
        return {};
    }
    pids_.push_back(a.substr(0, blank));
    return "https://127.0.0.1:" + trim(a.substr(blank + 1));
}

void LocalHttpsServers::stop() {
    for (const auto& pid : pids_) {
        const std::string answer = file("stop-" + pid + ".answer");
        if (const std::string a = trim(hostScript({"stop", pid, unix(answer)}, answer)); a != "stopped")
            fprintf(stderr, "https server %s: %s\n", pid.c_str(), a.c_str());
    }
    pids_.clear();
    if (caAdded_) changeTrustedRoots("remove", file("ca.der"));
    caAdded_ = false;
    // The folder goes last, because the stop answers and ca.der are reached through it.
    dir_.reset();
}

}  // namespace tarvok::test
