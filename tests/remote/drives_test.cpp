// The drive list of the test prefix, letters, the network-drive registry value and
// the one-probe-per-letter rule of the parallel probe.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/file_service.h"
#include "base/handles.h"
#include "base/text.h"
#include "remote/drives_windows.h"
#include "tests/support/host_script.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace std::chrono_literals;

namespace {

webshell::MethodTable& table() {
    static webshell::MethodTable t = makeFileServiceTable();
    static const bool bound = (bindDriveMethods(t, std::make_shared<LocalDrives>(), nullptr), true);
    (void)bound;
    return t;
}

// Wine's prefix has two drives: C: (the prefix's drive_c) and Z: (the host's root folder). Both
// are fixed NTFS volumes without a label as Wine reports them, and no other letter has a root.
TEST(DriveList, TheTestPrefixDrives) {
    const auto drives = LocalDrives().list();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, "C");
    EXPECT_EQ(drives[1].letter, "Z");
    for (const auto& d : drives) {
        const std::wstring root = toWide(d.letter + ":\\");
        ULARGE_INTEGER available{}, total{}, totalFree{};
        ASSERT_TRUE(GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree));
        EXPECT_EQ(d.totalBytes, static_cast<int64_t>(total.QuadPart)) << d.letter;
        EXPECT_GT(d.freeBytes, 0) << d.letter;
        EXPECT_LE(d.freeBytes, d.totalBytes) << d.letter;
        EXPECT_EQ(d.label, "") << d.letter;
        EXPECT_FALSE(d.isNetwork) << d.letter;
        EXPECT_EQ(d.unc, "") << d.letter;
        EXPECT_FALSE(d.isDevice) << d.letter;
        EXPECT_EQ(d.path, "") << d.letter;
    }
    // An empty card reader, a drive without media or a missing letter: no record at all.
    EXPECT_FALSE(probeDrive('Q').has_value());
}

// Under Wine a volume query of Z: (the host's root, whose device nobody may read) can make Wine
// print "Read access denied for device" on the process's standard error, a line for every look;
// the drive list, which the page reads every 2 s, asks in a way that prints nothing. Wine writes
// that line to the host's standard error of the process, so the list runs in a child of this test
// program started on the host, whose standard error is kept in a file.
TEST(DriveList, ListingPrintsNothingOnStandardError) {
    if (!webshell::browser::runningUnderWine()) GTEST_SKIP() << "the line is Wine's";
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    test::ScratchDir dir("drives-stderr");
    const std::string answer = dir.file("stderr.txt");
    const std::string script =
        "setarch \"$(uname -m)\" -R /usr/lib/wine/wine64 \"$2\" --gtest_filter=DriveList.TheTestPrefixDrives "
        ">\"$1.out\" 2>\"$1.tmp\"; echo \"exit $?\" >>\"$1.tmp\"; mv \"$1.tmp\" \"$1\"";
    const std::string said = test::runHostScript(
        script, {webshell::browser::unixPath(answer), webshell::browser::unixPath(toUtf8(self))}, answer);
    EXPECT_EQ(said, "exit 0\n");
}

TEST(DriveList, PageMethodKeysAndOrder) {
    const auto* h = table().byId(table().idOf("GetDrives"));
    ASSERT_NE(h, nullptr);
    auto r = (*h)(webshell::Json::array());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->is_array());
    ASSERT_EQ(r->size(), 2u);  // bound without a device object: no portable device joins
    std::vector<std::string> keys;
    for (auto it = (*r)[0].begin(); it != (*r)[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"letter", "label", "isNetwork", "unc", "totalBytes", "freeBytes",
                                              "isDevice", "path"}));
    EXPECT_EQ((*r)[0]["letter"], "C");
    EXPECT_TRUE((*r)[0]["totalBytes"].is_number_integer());
}

TEST(DriveLetters, Normalisation) {
    struct Case {
        const char* in;
        const char* letter;  // nullptr: refused
    };
    const Case cases[] = {
        {"c", "C"},      {"C", "C"},     {"c:", "C"},    {"C:\\", "C"}, {"  d:\\  ", "D"}, {"\tz:", "Z"},
        {"", nullptr},   {"  ", nullptr}, {"AB", nullptr}, {"1:", nullptr}, {"C:\\\\", nullptr}, {"C::", nullptr},
        {":", nullptr},  {":\\", nullptr}, {"é", nullptr}, {"C:/", nullptr},
    };
    for (const auto& c : cases) {
        auto r = normalizeDriveLetter(c.in);
        if (c.letter) {
            ASSERT_TRUE(r) << "[" << c.in << "] " << r.error().message();
            EXPECT_EQ(*r, c.letter) << "[" << c.in << "]";
        } else {
            ASSERT_FALSE(r) << "[" << c.in << "] gave " << *r;
            EXPECT_EQ(r.error().message(), std::string("无效的驱动器盘符：") + c.in);
        }
    }
}

TEST(DriveLetters, RootKinds) {
    // Wine has no network provider, so no letter of the prefix is a remote root.
    for (const char* text : {"C:", "c:", "Z:", "C", "C:\\", "1:", "", "Q:"}) EXPECT_FALSE(volumeIsRemoteRoot(text)) << text;
    EXPECT_TRUE(labelWritableVolume("C"));
    EXPECT_FALSE(labelWritableVolume("Q"));  // no root directory
    EXPECT_EQ(networkUNC('C'), "");
}

TEST(DriveLabels, CacheAnswersTheProbedLabels) {
    LocalDrives drives;
    for (const char* letter : {"C", "c", "C:", "z:"}) {
        auto probed = probeDrive(letter[0]);
        ASSERT_TRUE(probed) << letter;
        EXPECT_EQ(drives.labelFor(letter), probed->label) << letter;
    }
    EXPECT_EQ(drives.labelFor("Q"), "");
    EXPECT_EQ(drives.labelFor(""), "");
}

TEST(NetworkDrives, RemotePathFromTheRegistry) {
    const wchar_t* key = L"Network\\Q";
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    EXPECT_EQ(registryRemotePath('Q'), "");
    {
        UniqueHKey k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr),
                  ERROR_SUCCESS);
        const std::wstring value = L"\\\\服务器\\share";
        ASSERT_EQ(RegSetValueExW(k.get(), L"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(registryRemotePath('Q'), "\\\\服务器\\share");
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    EXPECT_EQ(registryRemotePath('Q'), "");
}

// ---- the parallel probe --------------------------------------------------------------------

// A probe whose letter Q hangs until released (later probes of Q then answer at once), C answers
// at once, and no other letter exists.
class HangingVolume {
public:
    std::optional<Drive> operator()(char letter) {
        std::unique_lock lock(mu_);
        ++calls_[letter];
        if (letter == 'Q') {
            cv_.wait(lock, [&] { return released_; });
            return Drive{"Q", "slow"};
        }
        if (letter == 'C') return Drive{"C", "fast"};
        return std::nullopt;
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    int calls(char letter) {
        std::lock_guard lock(mu_);
        return calls_[letter];
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<char, int> calls_;
    bool released_ = false;
};

std::vector<std::string> lettersOf(const std::vector<Drive>& drives) {
    std::vector<std::string> out;
    for (const auto& d : drives) out.push_back(d.letter);
    return out;
}

TEST(DriveProbe, OneProbePerLetterWhileAVolumeHangs) {
    auto volume = std::make_shared<HangingVolume>();
    DriveProber prober([volume](char letter) { return (*volume)(letter); }, 2000ms);

    // Polls while Q hangs: each answers without Q, and Q keeps its one blocked probe.
    for (int poll = 1; poll <= 2; ++poll) {
        EXPECT_EQ(lettersOf(prober.list()), (std::vector<std::string>{"C"})) << poll;
        EXPECT_EQ(volume->calls('Q'), 1) << poll;
        EXPECT_EQ(volume->calls('C'), poll) << poll;
        EXPECT_GE(prober.probesInFlight(), 1u) << poll;
    }

    // A poll that is waiting when the hanging probe finally answers takes that answer.
    auto waiting = std::async(std::launch::async, [&] { return prober.list(); });
    // Its own probe of C starts only after it joined the probes in flight.
    for (int i = 0; i < 500 && volume->calls('C') < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(volume->calls('C'), 3);
    volume->release();
    auto answer = waiting.get();
    ASSERT_EQ(lettersOf(answer), (std::vector<std::string>{"C", "Q"}));
    EXPECT_EQ(answer[1].label, "slow");
    EXPECT_EQ(volume->calls('Q'), 1);

    // The letter is free again: the next poll probes it afresh.
    EXPECT_EQ(lettersOf(prober.list()), (std::vector<std::string>{"C", "Q"}));
    EXPECT_EQ(volume->calls('Q'), 2);
}

TEST(DriveProbe, ListsAtOnceFromManyThreadsEachGetEveryLetter) {
    // Polls overlap (each window polls, warm-ups list too): every list starts and joins probes of
    // all 26 letters while other lists do the same. Each answers every drive once, and nothing is
    // left running after them (a probe thread that lost its work or its answer would show here).
    DriveProber prober([](char letter) { return std::optional<Drive>(Drive{std::string(1, letter), "v"}); }, 20000ms);
    std::vector<std::future<int>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.push_back(std::async(std::launch::async, [&] {
            int complete = 0;
            for (int i = 0; i < 40; ++i) complete += prober.list().size() == 26;
            return complete;
        }));
    }
    for (auto& t : threads) EXPECT_EQ(t.get(), 40);
    for (int i = 0; i < 500 && prober.probesInFlight() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(prober.probesInFlight(), 0u);
}

}  // namespace
