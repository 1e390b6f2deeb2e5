// Device paths and the pure pieces of the device code: the path codec, the check of identifier
// bytes that come from page text, name keys and free names, byte counts, cache keys, the health
// guard on a clock the test moves, the folder identifier cache's key limit and the error classes.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "fs/fileop_state.h"
#include "transfer/mtp_health.h"
#include "transfer/mtp_paths.h"

using namespace tarvok;

namespace {

// An item-list of the given part sizes (each part filled with 'x' after its size field), closed
// by two zero bytes unless `close` is false.
std::string chain(std::initializer_list<size_t> parts, bool close = true) {
    std::string out;
    for (size_t cb : parts) {
        // The size field is two bytes, low byte first: 300 is 0x012C and becomes 2C 01.
        out += char(cb & 0xFF);
        out += char(cb >> 8);
        // The size counts its own two bytes, so a part of 20 is the field plus 18 fillers. The
        // guard keeps sizes 0 and 1 from wrapping the unsigned subtraction into a huge length.
        out += std::string(cb >= 2 ? cb - 2 : 0, 'x');
    }
    if (close) out += std::string(2, '\0');
    return out;
}

const std::string kId = encodeBase64Url(chain({20}));

}  // namespace

TEST(MtpPaths, SchemeSplitAndNames) {
    EXPECT_TRUE(isMtpPath("MTP://abc/DCIM"));
    EXPECT_TRUE(isMtpPath("  mtp://abc/ "));
    EXPECT_FALSE(isMtpPath("mtp:/abc"));
    EXPECT_FALSE(isMtpPath("C:\\mtp://x"));

    struct Case {
        std::string path;
        std::string id;
        std::vector<std::string> names;
        std::string error;
    } cases[] = {
        {"mtp://ID/a//b/", "ID", {"a", "b"}, ""},
        {" MTP://ID ", "ID", {}, ""},
        {"mtp://ID/a%20b%2Fc", "ID", {"a b/c"}, ""},
        {"mtp://ID/x%zz", "ID", {"x%zz"}, ""},
        {"mtp://ID/50%", "ID", {"50%"}, ""},
        {"mtp://ID/%E7%85%A7%E7%89%87", "ID", {"照片"}, ""},
        {"mtp:///a", "", {}, "mtp 路径缺少设备标识"},
        {"D:\\a", "", {}, "不是 mtp 路径"},
    };
    for (const auto& c : cases) {
        auto parts = mtpSplitPath(c.path);
        // A non-empty `error` marks a path that must be refused. Its `id` and `names` are then not
        // compared, since a failed result has no parts to read.
        if (!c.error.empty()) {
            ASSERT_FALSE(parts) << c.path;
            EXPECT_EQ(parts.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(parts) << c.path;
        EXPECT_EQ(parts->id, c.id) << c.path;
        EXPECT_EQ(parts->names, c.names) << c.path;
    }
}

TEST(MtpPaths, JoinEncodesAndNamesComeBack) {
    // The slash inside a name has to become %2F, or the joined path would split into two names.
    // mtpBaseName undoes the escape below.
    EXPECT_EQ(mtpJoin("mtp://ID/", "a b/c"), "mtp://ID/a%20b%2Fc");
    EXPECT_EQ(mtpBaseName("mtp://ID/a%20b%2Fc"), "a b/c");
    // Kept as they are: letters, digits and - _ . ~ $ & + : = @; everything else is escaped.
    EXPECT_EQ(mtpEncodeName("Az09-_.~$&+:=@"), "Az09-_.~$&+:=@");
    EXPECT_EQ(mtpEncodeName(";,?%#"), "%3B%2C%3F%25%23");
    EXPECT_EQ(mtpEncodeName("照"), "%E7%85%A7");
    EXPECT_EQ(mtpJoin(" mtp://ID/DCIM/ ", "x"), "mtp://ID/DCIM/x");
    EXPECT_EQ(mtpBaseName("mtp://ID/"), "");
    EXPECT_EQ(mtpBaseName("mtp://ID"), "");
    EXPECT_EQ(mtpBaseName("mtp://ID/a/x%zz/"), "x%zz");

    struct { const char* in; const char* parent; } parents[] = {
        {"mtp://ID/a/b/", "mtp://ID/a"}, {"mtp://ID/a", "mtp://ID/"}, {"mtp://ID", "mtp://ID/"},
        {"mtp://ID/", "mtp://ID/"}, {" mtp:/ ", "mtp:/"},
    };
    // A device root is its own parent, so a loop that walks upwards has to stop when the path no
    // longer changes. The last entry lacks the double slash, so it is no device path and comes
    // back merely trimmed.
    for (const auto& p : parents) EXPECT_EQ(mtpParentOf(p.in), p.parent) << p.in;
    // The scheme comes back in lower case while the identifier keeps its case.
    EXPECT_EQ(mtpDeviceRootPath(" MTP://ID/a/b"), "mtp://ID/");
    EXPECT_EQ(mtpDeviceRootPath("mtp:///x"), "");
}

// Identifier bytes arrive as page text: every part of the chain must fit, not only the total.
TEST(MtpPaths, IdentifierBytesAreCheckedPartByPart) {
    // The 4096-byte limit includes the two closing zero bytes: chain({4094}) is 4094 + 2 = 4096
    // and passes, chain({4095}) is one over. In the cut case 42 bytes remain although the first
    // size field claims 300. The forged one has a sound first part of 20, then a field claiming
    // 0x40 = 64 bytes with 5 left after it.
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"one part", chain({20}), true},
        {"two parts", chain({20, 7}), true},
        {"the empty list (2 bytes)", chain({}), true},
        {"one byte", std::string(1, '\0'), false},
        {"4096 bytes", chain({4094}), true},
        {"4097 bytes", chain({4095}), false},
        {"a part longer than the rest", chain({300}).substr(0, 40) + std::string(2, '\0'), false},
        {"a part of size 1", chain({1}), false},
        {"no closing zero bytes", chain({20}, false), false},
        {"bytes after the close", chain({20}) + "zz", false},
        {"a forged second part past the end", chain({20}).substr(0, 20) + std::string("\x40\x00", 2) + "abc" + std::string(2, '\0'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pidlBytesWellFormed(c.bytes), c.ok) << c.what;
        // The check, the path builder and the decoder must agree on each case. The builder reports
        // refused bytes as an empty string, the decoder as an error.
        const std::string path = mtpDevicePath(c.bytes);
        EXPECT_EQ(path.empty(), !c.ok) << c.what;
        auto decoded = mtpDecodeDeviceId(encodeBase64Url(c.bytes));
        EXPECT_EQ(bool(decoded), c.ok && !c.bytes.empty()) << c.what;
        if (!decoded) {
            EXPECT_EQ(decoded.error().message(), "设备标识已损坏（请刷新驱动器列表）") << c.what;
        }
    }
    EXPECT_FALSE(mtpDecodeDeviceId("not*base64"));
    EXPECT_FALSE(mtpDecodeDeviceId(kId + "="));
    EXPECT_EQ(mtpDevicePath(chain({20})), "mtp://" + kId + "/");
}

TEST(MtpPaths, FreeNamesBytesAndCacheKeys) {
    // The set holds name keys, not names, and keys ignore case: "a.txt" meets "A.TXT", then "a
    // (2).txt", and so ends at (3).
    NameSet taken{nameKey("A.TXT"), nameKey("a (2).txt"), nameKey("archive.tar.gz"), nameKey(".env"), nameKey("noext")};
    EXPECT_EQ(uniqueNameInSet(taken, "a.txt"), "a (3).txt");
    // The number goes before the last dot, so "archive.tar" counts as the stem. A leading dot
    // starts no extension, which is why ".env" gets its number at the end.
    EXPECT_EQ(uniqueNameInSet(taken, "archive.tar.gz"), "archive.tar (2).gz");
    EXPECT_EQ(uniqueNameInSet(taken, ".env"), ".env (2)");
    // Outer spaces are ignored when names are compared but kept in the result, hence the two
    // spaces before the number.
    EXPECT_EQ(uniqueNameInSet(taken, " noext "), " noext  (2)");
    EXPECT_EQ(uniqueNameInSet(taken, "free.txt"), "free.txt");

    EXPECT_EQ(humanBytes(1023), "1023 B");
    EXPECT_EQ(humanBytes(1536), "1.5 KB");
    // Units step by 1024: 31457280 is 30 * 1024 * 1024.
    EXPECT_EQ(humanBytes(31457280), "30.0 MB");
    EXPECT_EQ(humanBytes(300ll << 20), "300.0 MB");
    EXPECT_EQ(humanBytes(3ll << 40), "3.0 TB");

    const std::string key = mtpCacheKey("mtp://ID/DCIM/IMG.JPG", "IMG.JPG", 1234, 1700000000);
    // The same path in other letter case must give the same key, or one file would be cached
    // twice.
    EXPECT_EQ(key, mtpCacheKey("MTP://id/dcim/img.jpg", "IMG.JPG", 1234, 1700000000));
    // The key is 16 characters made from the path, then the size, the time and the extension in
    // lower case.
    EXPECT_EQ(key.size(), 16 + std::string("-1234-1700000000.jpg").size());
    EXPECT_TRUE(key.ends_with("-1234-1700000000.jpg"));
    EXPECT_TRUE(mtpCacheKey("mtp://ID/.bashrc", ".bashrc", 1, 2).ends_with("-1-2.bashrc"));
    // The extension is cut to 16 characters with its dot, so the 20 letters here end at "o". A dot
    // file such as .bashrc counts wholly as extension, unlike in uniqueNameInSet.
    EXPECT_TRUE(mtpCacheKey("mtp://ID/x", "x.ABCDEFGHIJKLMNOPQRST", 1, 2).ends_with("-1-2.abcdefghijklmno"));
    EXPECT_TRUE(mtpCacheKey("mtp://ID/x", "x", 0, 0).ends_with("-0-0"));
}

TEST(MtpHealth, ThreeDeviceErrorsWithinTenSecondsPauseAccess) {
    auto t = std::chrono::steady_clock::now();
    // The clock reads `t` by reference, so adding to `t` below moves time for the guard without
    // any sleeping.
    MtpHealth health([&] { return t; });
    const Error gone("无法打开上级目录（设备可能已断开）");
    const Error missing("设备中找不到「a.txt」");
    using namespace std::chrono_literals;

    health.note(&gone);
    health.note(&gone);
    health.note(nullptr);  // a success before the third error starts the count afresh
    health.note(&gone);
    health.note(&missing);  // a missing item never counts
    EXPECT_FALSE(health.downErr());
    // This is the second error since the success: the missing item neither added to the count nor
    // cleared it, so the next one is the third and starts the pause.
    health.note(&gone);
    EXPECT_FALSE(health.downErr());
    health.note(&gone);
    t += 1ms;
    auto down = health.downErr();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->message(), "手机无响应，已暂停访问 30 秒。请检查数据线，并在手机上选择「传输文件」/「管理文件」模式");
    // 20.001 s of the 30 s have now passed. The 9.999 s left are shown as 10, not cut down to 9.
    t += 20s;
    ASSERT_TRUE(health.downErr());
    EXPECT_NE(health.downErr()->message().find("暂停访问 10 秒"), std::string::npos);
    t += 11s;
    EXPECT_FALSE(health.downErr());

    // Errors more than 10 s apart each start the count at 1.
    for (int i = 0; i < 4; ++i) {
        health.note(&gone);
        t += 11s;
    }
    EXPECT_FALSE(health.downErr());
    // The loop left the clock 11 s past its last error, so these three count from 1 and the third
    // trips the guard.
    health.note(&gone);
    health.note(&gone);
    health.note(&gone);
    ASSERT_TRUE(health.downErr());
    // A reset ends the pause at once; the clock has not moved.
    health.reset();
    EXPECT_FALSE(health.downErr());
}

TEST(MtpHealth, FolderCacheEmptiesAfter512Keys) {
    MtpDirCache cache;
    for (int i = 0; i < 512; ++i) cache.put("ID|" + std::to_string(i), "b");
    cache.put("ID|0", "again");  // a key already there does not count
    cache.drop("ID|1");          // a drop leaves the count as it is
    EXPECT_EQ(cache.size(), 511u);
    EXPECT_EQ(cache.get("ID|0"), "again");
    // The limit goes by keys put, not by entries held: 511 entries remain after the drop, yet the
    // count is still 512. This key passes it, and the whole cache is emptied, the new entry
    // included.
    cache.put("ID|new", "b");  // the 513th distinct key put
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.get("ID|new"));
    cache.put("ID|x", "b");
    EXPECT_EQ(cache.size(), 1u);
    // The last argument is how many leading names go into the key, here "a" and "b". They are
    // joined by a zero byte, so the expected string needs its explicit length of 6; without it the
    // literal would end after "a".
    EXPECT_EQ(mtpDirKey("ID", {"a", "b", "c"}, 2), std::string("ID|a\0b", 6));
    EXPECT_EQ(mtpDirKey("ID", {"a"}, 0), "ID|");
}

TEST(MtpHealth, ErrorClasses) {
    struct Case {
        std::string text;
        bool gone, device;
    } cases[] = {
        {"执行失败：The device is not connected.", true, true},
        {"Device Not Found", true, true},
        {"设备已断开", true, true},
        {"设备中找不到「x」", false, false},
        {"无法打开该设备目录（设备可能已断开）", false, true},
        {"不是文件夹", false, false},
        {"拒绝访问", false, false},
    };
    for (const auto& c : cases) {
        Error e(c.text);
        // Text saying the device may be disconnected is a device error but no proof that it is
        // gone, so the two answers differ for that case.
        EXPECT_EQ(isDeviceGoneErr(&e), c.gone) << c.text;
        EXPECT_EQ(mtpIsDeviceError(&e), c.device) << c.text;
    }
    EXPECT_FALSE(isDeviceGoneErr(nullptr));
    // The cancellation it wraps outweighs the text, which would otherwise match "device not
    // found".
    Error canceled = Error::wrap("device not found", errOpCanceled);
    EXPECT_FALSE(isDeviceGoneErr(&canceled));
}
