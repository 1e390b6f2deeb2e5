/*
 * Runs an Apache WebDAV server around a whole test program by driving host shell scripts and
 * reading their answers. install registers a GoogleTest environment whose SetUp and TearDown call
 * start and stop on one shared ApacheEnv. start reports failure through `problem` instead of
 * failing a test, so callers must look there before using the addresses.
 */
#include "tests/remote/apache_env.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "base/text.h"
#include "tests/remote/loopback_listener.h"
#include "tests/support/host_script.h"
#include "tests/support/trusted_roots.h"
#include "webshell/page_surface.h"

namespace tarvok::test {

namespace {

// Set by install; get dereferences it unchecked, so install must have run first.
ApacheEnv* gEnv = nullptr;

// GoogleTest owns and deletes this object, while the ApacheEnv it points to stays reachable
// through get.
class Registered final : public ::testing::Environment {
public:
    Registered(ApacheEnv* env, bool tls) : env_(env), tls_(tls) {}
    void SetUp() override { env_->start(tls_); }
    void TearDown() override { env_->stop(); }

private:
    ApacheEnv* env_;
    bool tls_;
};

std::string u(const std::string& p) { return webshell::browser::unixPath(p); }

// The shell takes `file` as $1 and shifts it away, so the script sees only `args`. Trimming lets
// callers compare the answer with plain words such as "ok".
std::string script(const char* file, const std::vector<std::string>& args, const std::string& answer) {
    std::vector<std::string> all = {file};
    all.insert(all.end(), args.begin(), args.end());
    return trim(runHostScript("s=$1; shift; exec /bin/sh \"$s\" \"$@\"", all, answer));
}

}  // namespace

ApacheEnv* ApacheEnv::install(bool tls) {
    gEnv = new ApacheEnv;
    ::testing::AddGlobalTestEnvironment(new Registered(gEnv, tls));
    return gEnv;
}

ApacheEnv& ApacheEnv::get() { return *gEnv; }

// With hostRoot_ "/tmp/x", "open/a.txt" becomes "Z:\tmp\x\dav\open\a.txt".
std::string ApacheEnv::diskPath(const std::string& rel) const {
    std::string p = "Z:" + hostRoot_ + "/dav/" + rel;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

void ApacheEnv::start(bool tls) {
    work_ = std::make_unique<ScratchDir>("dav");
    std::vector<std::string> tlsArgs;
    if (tls) {
        const std::string certs = script(CERTS_SCRIPT, {"certs", u(work_->path()), u(work_->file("certs.answer"))},
                                         work_->file("certs.answer"));
        if (certs != "ok") {
            problem = "certificates: " + certs;
            return;
        }
        if (auto r = changeTrustedRoots("add", work_->file("ca.der")); r.exitCode != 0) {
            problem = "the test authority could not be added to the trusted roots: " + r.err;
            return;
        }
        // Set only after the add succeeded, so stop removes the authority only if this run put it
        // there.
        caAdded_ = true;
        strangerCert = u(work_->file("stranger.pem"));
        strangerKey = u(work_->file("stranger.key"));
    }
    for (int attempt = 0; attempt < 3 && pid_.empty(); ++attempt) {
        port = freeLoopbackPort();
        const int tlsPort = tls ? freeLoopbackPort() : 0;
        // Each attempt has its own answer file, so an earlier attempt's answer cannot be taken for
        // this one's.
        const std::string answer = work_->file("start" + std::to_string(attempt) + ".answer");
        std::vector<std::string> args = {"start", std::to_string(port), kPassword, u(answer)};
        if (tls) {
            args.push_back(std::to_string(tlsPort));
            args.push_back(u(work_->file("server.pem")));
            args.push_back(u(work_->file("server.key")));
        }
        const std::string a = script(WEBDAV_SERVER_SCRIPT, args, answer);
        const size_t blank = a.find(' ');
        // Success looks like "4711 /tmp/x": the process id, a blank, then the server's folder. The
        // split is at the first blank, so the folder may contain blanks itself.
        if (a.empty() || !std::isdigit(static_cast<unsigned char>(a[0])) || blank == std::string::npos) {
            problem = "apache2: " + a;  // a port may have been taken meanwhile: others
            continue;
        }
        pid_ = a.substr(0, blank);
        hostRoot_ = a.substr(blank + 1);
        base = "http://127.0.0.1:" + std::to_string(port);
        if (tls) tlsBase = "https://127.0.0.1:" + std::to_string(tlsPort);
        problem.clear();
    }
}

// Also works after a failed start, as each step checks what was reached. The scratch folder goes
// last because ca.der and the stop answer live in it.
void ApacheEnv::stop() {
    if (!pid_.empty())
        script(WEBDAV_SERVER_SCRIPT, {"stop", pid_, hostRoot_, u(work_->file("stop.answer"))}, work_->file("stop.answer"));
    if (caAdded_) changeTrustedRoots("remove", work_->file("ca.der"));
    work_.reset();
}

}  // namespace tarvok::test
