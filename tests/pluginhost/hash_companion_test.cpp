// The hash companion: the real program's "--companion hash" child, spoken to through the parent
// side, against the standard test vectors, large files with progress and its failures; one file's
// digest while the file changes; and the child's own idle end, run in this process on a clock the
// test moves.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/text.h"
#include "pluginhost/companion_child_windows.h"
#include "pluginhost/companion_windows.h"
#include "pluginhost/hash_file_windows.h"
#include "tests/pluginhost/fake_timers.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using tarvok::CompanionConfig;
using tarvok::CompanionHost;
using Json = nlohmann::json;

namespace {

// gtest builds the fixture afresh for each test, so no host or scratch folder is shared between
// tests. The host gets its own FakeTimers, which no test can reach to advance, so nothing armed on
// it falls due however long a hash takes.
class HashCompanion : public ::testing::Test {
protected:
    // Declared ahead of host, with progress, so that both are destroyed after it: the host's
    // callback captures this and uses them.
    std::mutex eventsMu;
    std::vector<Json> progress;
    CompanionHost host{CompanionConfig{tarvok::test::tarvokExe(), nullptr,
                                       [this](const std::string& name, const Json& payload) {
                                           std::lock_guard lock(eventsMu);
                                           if (name == "companion:progress") progress.push_back(payload);
                                       },
                                       std::make_shared<tarvok::test::FakeTimers>()}};
    tarvok::test::ScratchDir dir{"hash"};

    // A failed write is recorded but the path is still returned, so the test goes on and the
    // failure shows again in the reply.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(tarvok::writeFileAtomic(path, bytes).has_value());
        return path;
    }
    // Sends one request for the whole list and parses the reply. When the call itself fails, the
    // test is marked failed and a null Json comes back; its "results" has size 0, so the size
    // assertions in the tests stop before an item is read.
    Json hash(const std::vector<std::string>& files, const std::string& algo) {
        auto r = host.call("cv.plugin.hash", "hash", Json{{"files", files}, {"algo", algo}}.dump());
        if (!r) {
            ADD_FAILURE() << r.error().message();
            return {};
        }
        return Json::parse(*r);
    }
};

// The files, the digests of each algorithm and the sizes are matched by index, so a new vector
// needs an entry at the same place in all three.
TEST_F(HashCompanion, DigestsOfTheStandardVectors) {
    const std::vector<std::string> files = {
        file("empty", ""),
        file("abc", "abc"),
        file("448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        file("million", std::string(1000000, 'a')),
        file("crc11", "crc11"),  // a CRC-32 that begins with a zero digit
    };
    const std::map<std::string, std::vector<std::string>> expected = {
        {"md5", {"d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72", "8215ef0796a20bcaaae116d3876c664a",
                 "7707d6ae4e027c70eea2a935c2296f21", "5a27b8024d148ef222c32fc2c454a6b2"}},
        {"sha1", {"da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d",
                  "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
                  "8448a1982bd7cebd3c9aff1ba54c4a6860397ac6"}},
        {"sha256", {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                    "88796613a18357b7d5931cf6ed02b65e6dae22127e7fe58f0e60fb6636431c93"}},
        {"sha512", {"cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
                    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
                    "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445",
                    "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b",
                    "3bb45530e376c478e16d986dc49ff7b46df6875567d02514659886b4cdf4afaac9d438aa7c3486551b2466dc3a7ea4a282fbaafd18ad7209a422dbbba0fd84c5"}},
        {"crc32", {"00000000", "352441c2", "171a3f5f", "dc25bfbc", "0494e066"}},
    };
    // The file "448" is named by its bits: 56 bytes of 8 bits.
    const std::vector<uint64_t> sizes = {0, 3, 56, 1000000, 5};
    for (const auto& [algo, hexes] : expected) {
        auto reply = hash(files, algo);
        EXPECT_EQ(reply["algo"], algo);
        // An assertion that ends the test, because the loop below indexes the results by the
        // files' count.
        ASSERT_EQ(reply["results"].size(), files.size()) << algo;
        for (size_t i = 0; i < files.size(); ++i) {
            const Json& item = reply["results"][i];
            EXPECT_EQ(item["path"], files[i]);
            EXPECT_EQ(item["algo"], algo);
            // value() gives "" for a missing key, so an item that carries an error shows up as a
            // mismatch and not as an exception.
            EXPECT_EQ(item.value("hex", ""), hexes[i]) << algo << " " << files[i];
            EXPECT_EQ(item["size"], sizes[i]);
            EXPECT_TRUE(item["elapsedMs"].is_number_integer());
            EXPECT_FALSE(item.contains("error"));
        }
    }
    // The record's keys in their order: path, algo, hex, size, elapsedMs.
    auto raw = host.call("hash", "hash", Json{{"files", {files[1]}}, {"algo", "md5"}}.dump());
    ASSERT_TRUE(raw.has_value());
    // The text itself is searched, because a parsed Json keeps its keys sorted and would hide the
    // order in which they were written.
    EXPECT_TRUE(raw->starts_with(R"({"algo":"md5","results":[{"path":)")) << *raw;
    EXPECT_NE(raw->find(R"(","algo":"md5","hex":"900150983cd24fb0d6963f7d28e17f72","size":3,"elapsedMs":)"), std::string::npos) << *raw;
}

// Two kinds of failure are told apart: one that belongs to a file stays in that file's item while
// the others are hashed, and one that belongs to the request fails the whole call.
TEST_F(HashCompanion, AlgorithmNamesAndFailuresPerFile) {
    const std::string abc = file("abc", "abc");
    const std::string missing = dir.file("missing.bin");
    tarvok::test::ScratchDir folder{"hashdir"};
    auto reply = hash({abc, folder.path(), missing}, " SHA1 ");
    // The name was sent as " SHA1 ", so the spaces are trimmed and the case lowered before the
    // algorithm is chosen and echoed.
    EXPECT_EQ(reply["algo"], "sha1");
    // The folder and the missing file still get items, at the index at which they were asked for.
    ASSERT_EQ(reply["results"].size(), 3u);
    EXPECT_EQ(reply["results"][0]["hex"], "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(reply["results"][1]["error"], "目标是目录");
    EXPECT_EQ(reply["results"][1]["size"], 0);
    EXPECT_FALSE(reply["results"][1].contains("hex"));
    const std::string openError = reply["results"][2].value("error", "");
    EXPECT_TRUE(openError.starts_with("open " + missing + ": ")) << openError;

    // The missing file gets the algorithm's error too and not an "open" error, so the bad name
    // takes precedence over the state of the file.
    auto unsupported = hash({abc, missing}, "sha384");
    for (const auto& item : unsupported["results"])
        EXPECT_EQ(item["error"], "不支持的算法：sha384（可选 md5/sha1/sha256/sha512/crc32）");
    // An empty name selects sha256.
    EXPECT_EQ(hash({abc}, "")["algo"], "sha256");

    // The two codes are JSON-RPC's own: -32601 for an unknown method and -32602 for parameters of
    // the wrong shape, here a number where the list of files belongs. Both reach the caller as the
    // error of call().
    auto unknown = host.call("hash", "digest", "{}");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "伴生进程错误（code -32601）：未知方法：digest");
    auto bad = host.call("hash", "hash", R"({"files":5})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message().starts_with("伴生进程错误（code -32602）：参数解析失败：")) << bad.error().message();
}

TEST_F(HashCompanion, LargeFileReportsProgressEvery64MiBAndAtTheEnd) {
    constexpr uint64_t MiB = 1 << 20;
    std::string bytes(200 * MiB, '\0');
    // One byte in every 4096 is set, which is much cheaper than filling 200 MiB. The value is cut
    // to a char, so it starts over after 256 steps, that is, after each MiB.
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i / 4096);
    const std::string big = file("big.bin", bytes);
    // clear() alone keeps the capacity; shrink_to_fit() asks for the 200 MiB back before the
    // hashing starts.
    bytes.clear();
    bytes.shrink_to_fit();
    const std::string empty = file("empty.bin", "");
    auto reply = hash({big, empty}, "sha256");
    auto expected = tarvok::sha256FileHex(big);  // the system's own provider
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(reply["results"][0]["hex"], *expected);
    EXPECT_EQ(reply["results"][0]["size"], 200 * MiB);

    // The host's callback appends under this mutex, so the reports are read under it as well.
    std::lock_guard lock(eventsMu);
    std::vector<uint64_t> done;
    for (const auto& p : progress) {
        EXPECT_EQ(p["count"], 2);
        const bool first = p["index"] == 0;
        EXPECT_EQ(p["path"], first ? big : empty);
        EXPECT_EQ(p["total"], first ? 200 * MiB : 0);
        done.push_back(p["done"]);
    }
    // 200 MiB is three steps of 64 and a rest of 8, which gives three reports on the way and one
    // at the end. The empty file has no step and still gets its one report, 0 of 0.
    EXPECT_EQ(done, (std::vector<uint64_t>{64 * MiB, 128 * MiB, 192 * MiB, 200 * MiB, 0}));
    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // reported.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["index"], 1);
    const Json last = {{"count", 2}, {"done", 0}, {"index", 1}, {"path", empty}, {"total", 0}};
    EXPECT_EQ(progress.back(), last);  // the whole payload, nothing more
}

// A file that changes while it is hashed gets an error, never the digest of a mix of its versions.
// The change comes at the first progress report (64 MiB hashed, at most a few more read ahead of
// the 72): truncated, grown, or overwritten in the part already read (its size the same). The
// file's last-write time is set well back first, so that a write shows however coarse the clock.
TEST(HashOneFile, AFileChangedWhileHashedFails) {
    constexpr uint64_t MiB = 1 << 20;
    tarvok::test::ScratchDir dir{"hashchange"};
    const std::string path = dir.file("big.bin");
    std::string bytes(72 * MiB, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i / 4096);
    // Opens the existing file without emptying it, moves to the offset, writes there and, with
    // cut, ends the file at the pointer. With empty data the pointer has not moved on, so
    // writeAt(1000, "", true) leaves 1000 bytes.
    auto writeAt = [&](uint64_t at, const std::string& data, bool cut) {
        // Windows refuses an open whose share flags do not cover the access of handles already
        // open, and the hasher still has the file in use when this runs.
        tarvok::UniqueFile f(CreateFileW(tarvok::toWide(path).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        // ASSERT_TRUE returns from the lambda alone. The test goes on with the file unchanged,
        // with the failure recorded.
        ASSERT_TRUE(f);
        LARGE_INTEGER pos;
        pos.QuadPart = LONGLONG(at);
        ASSERT_TRUE(SetFilePointerEx(f.get(), pos, nullptr, FILE_BEGIN));
        DWORD wrote = 0;
        if (!data.empty()) ASSERT_TRUE(WriteFile(f.get(), data.data(), DWORD(data.size()), &wrote, nullptr));
        if (cut) ASSERT_TRUE(SetEndOfFile(f.get()));
    };
    // With 72 MiB at the start, "truncated" leaves 1000 bytes, "grown" appends 8 MiB to make 80,
    // and "overwritten" replaces the MiB from 10 to 11, which lies within the 64 MiB already
    // hashed.
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"unchanged", [] {}},
        {"truncated", [&] { writeAt(1000, "", true); }},
        {"grown", [&] { writeAt(bytes.size(), std::string(8 * MiB, 'g'), false); }},
        {"overwritten", [&] { writeAt(10 * MiB, std::string(MiB, 'o'), false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have changed the file, so it is written anew with its full 72 MiB.
        ASSERT_TRUE(tarvok::writeFileAtomic(path, bytes).has_value());
        {
            tarvok::UniqueFile f(CreateFileW(tarvok::toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
            FILETIME longAgo{0x69050000, 0x01d5c036};  // 2020-01-01
            ASSERT_TRUE(SetFileTime(f.get(), nullptr, nullptr, &longAgo));
        }
        // Taken before hashOneFile runs, while the file still has its first content.
        const auto expected = tarvok::sha256FileHex(path);
        ASSERT_TRUE(expected.has_value());
        std::vector<uint64_t> reports;
        auto r = tarvok::hashOneFile(path, "sha256", [&](uint64_t done, uint64_t size) {
            EXPECT_EQ(size, bytes.size());
            // Tested before the push_back below, so the change is made once, at the first report.
            if (reports.empty()) c.change();
            reports.push_back(done);
        });
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), 64 * MiB);
        if (std::string(c.name) == "unchanged") {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->hex, *expected);
            // The second report is the end of the file: 72 is one step of 64 and a rest of 8.
            EXPECT_EQ(reports, (std::vector<uint64_t>{64 * MiB, 72 * MiB}));
            continue;
        }
        // The message reads r->hex, which is evaluated only when the assertion fails, that is,
        // when there is a value.
        ASSERT_FALSE(r.has_value()) << r->hex;
        EXPECT_EQ(r.error().message(), tarvok::kHashFileChanged);
    }
}

// The child's loop in this process: lines from a queue, the time from a clock the test sets.
class ChildLoop {
public:
    // Wires the loop's input, output and clock to this object's members and starts it on its own
    // thread. The callbacks capture this, so the destructor has to see them finished before the
    // members go.
    ChildLoop() {
        tarvok::CompanionChildIo io;
        io.readLine = [this]() -> std::optional<std::string> {
            std::unique_lock lock(mu_);
            // Counts the readers inside the wait. The destructor waits for zero, since a reader
            // still blocked here would use a destroyed mutex and condition variable.
            ++reading_;
            cv_.wait(lock, [&] { return !in_.empty() || ended_; });
            --reading_;
            cv_.notify_all();
            // Lines still queued are handed out even after ended_ is set; the end of input is
            // reported once the queue is empty.
            if (in_.empty()) return std::nullopt;
            std::string l = in_.front();
            in_.pop_front();
            return l;
        };
        io.writeLine = [this](std::string_view line) {
            std::lock_guard lock(mu_);
            out_.emplace_back(line);
            cv_.notify_all();
        };
        // Time stands still between calls of at(), so the idle time the loop sees does not depend
        // on how fast the test runs.
        io.now = [this] { return start_ + std::chrono::seconds(seconds_.load()); };
        io.tick = 5ms;
        // io is captured by copy because the local one ends with the constructor.
        result_ = std::async(std::launch::async, [io] { return tarvok::runCompanionLoop("hash", io); });
    }
    // The loop's reader task outlives the loop until its read returns: it is let go first.
    ~ChildLoop() {
        std::unique_lock lock(mu_);
        ended_ = true;
        cv_.notify_all();
        // readLine and writeLine both need mu_, so waiting for the loop with it held could hang.
        lock.unlock();
        // endsWithin() may already have taken the result, which leaves the future invalid and not
        // to be waited on.
        if (result_.valid()) result_.wait();
        lock.lock();
        cv_.wait(lock, [&] { return reading_ == 0; });
    }
    // Sets the seconds since the start, not a step: at(100) and then at(220) is 120 seconds on.
    void at(int seconds) { seconds_ = seconds; }
    void send(const std::string& line) {
        std::lock_guard lock(mu_);
        in_.push_back(line);
        cv_.notify_all();
    }
    // The next line the child wrote.
    std::string answer() {
        std::unique_lock lock(mu_);
        // The 20 seconds are real time and bound a hang. After them the test is marked failed and
        // "" is returned, which Json::parse then rejects.
        EXPECT_TRUE(cv_.wait_for(lock, 20s, [&] { return !out_.empty(); }));
        if (out_.empty()) return "";
        std::string l = out_.front();
        out_.pop_front();
        return l;
    }
    // True when the loop ended in time with exit code 0. get() uses up the future, so neither this
    // nor running() may be called after a success; a timeout skips get() and leaves the future
    // usable.
    bool endsWithin(std::chrono::milliseconds limit) {
        return result_.wait_for(limit) == std::future_status::ready && result_.get() == 0;
    }
    bool running() { return result_.wait_for(0ms) == std::future_status::timeout; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> in_, out_;
    bool ended_ = false;
    int reading_ = 0;
    // Atomic because at() sets it without mu_ while the loop's thread reads it through now.
    std::atomic<int> seconds_{0};
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::future<int> result_;
};

TEST(HashCompanionChild, EndsAfterMoreThan120SecondsWithoutARequestLine) {
    ChildLoop child;
    child.at(100);
    // "ping" is an unknown method, yet its line restarts the idle time: without it the child would
    // be 220 seconds idle at the next step, well over the limit.
    child.send(R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{}})");
    EXPECT_EQ(Json::parse(child.answer())["error"]["code"], -32601);
    child.at(220);  // 120 s after that request: not more than 120
    child.send(R"({"jsonrpc":"2.0","id":8,"method":"ping","params":{}})");
    EXPECT_EQ(Json::parse(child.answer())["id"], 8);  // still there to answer
    EXPECT_TRUE(child.running());
    // 341 is 121 seconds after the request at 220, the first whole second past the limit.
    child.at(341);
    EXPECT_TRUE(child.endsWithin(20s));
}

TEST(HashCompanionChild, RequestWithoutIdIsCarriedOutWithoutAnswer) {
    ChildLoop child;
    child.send(R"({"jsonrpc":"2.0","method":"ping"})");
    // Text that is not JSON gets no error reply and does not end the loop, as the answer to the
    // next line shows.
    child.send("not a message");
    child.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(Json::parse(child.answer())["id"], 1);  // the first answer is the third line's
}

}  // namespace
