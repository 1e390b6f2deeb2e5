#include "shell/zip_archive.h"

#include <winsock2.h>
#include <windows.h>
#include <zlib.h>

#include <cstring>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kZip32Limit = 0xFFFFFFFFull;

void put16(std::string& b, uint16_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
}
void put32(std::string& b, uint32_t v) {
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
}
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) { return uint32_t(get16(p)) | (uint32_t(get16(p + 2)) << 16); }

void dosTime(const FILETIME& ft, uint16_t& time, uint16_t& date) {
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st) || st.wYear < 1980) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    time = uint16_t((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    date = uint16_t(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
}

struct CentralRecord {
    std::string name;
    uint16_t method = 0, time = 0, date = 0;
    uint32_t crc = 0, packed = 0, size = 0, offset = 0, attrs = 0;
};

class ZipWriter {
public:
    explicit ZipWriter(HANDLE h, std::string what) : h_(h), what_(std::move(what)) {}

    Status addFolder(const std::string& name, const FILETIME& mtime) {
        CentralRecord r;
        r.name = name;
        dosTime(mtime, r.time, r.date);
        r.attrs = FILE_ATTRIBUTE_DIRECTORY;
        if (auto ok = writeLocal(r); !ok) return ok;
        records_.push_back(std::move(r));
        return {};
    }

    Status addFile(const std::string& name, const std::string& path, const FILETIME& mtime) {
        UniqueFile in(CreateFileW(longPathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!in) return fail(lastError("无法读取 " + path));
        CentralRecord r;
        r.name = name;
        r.method = Z_DEFLATED;
        dosTime(mtime, r.time, r.date);
        if (offset_ > kZip32Limit) return fail("压缩包超过 4 GB");
        r.offset = uint32_t(offset_);
        if (auto ok = writeLocal(r); !ok) return ok;
        const uint64_t dataStart = offset_;

        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail("压缩初始化失败");
        std::string inBuf(kChunk, '\0'), outBuf(kChunk, '\0');
        uint64_t total = 0;
        uint32_t crc = uint32_t(crc32(0, nullptr, 0));
        Status result;
        for (bool last = false; !last && result;) {
            DWORD got = 0;
            if (!ReadFile(in.get(), inBuf.data(), DWORD(inBuf.size()), &got, nullptr)) {
                result = fail(lastError("读取失败 " + path));
                break;
            }
            last = got == 0;
            total += got;
            crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(inBuf.data()), got));
            z.next_in = reinterpret_cast<Bytef*>(inBuf.data());
            z.avail_in = got;
            do {
                z.next_out = reinterpret_cast<Bytef*>(outBuf.data());
                z.avail_out = uInt(outBuf.size());
                const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                if (rc == Z_STREAM_ERROR) {
                    result = fail("压缩失败");
                    break;
                }
                const size_t have = outBuf.size() - z.avail_out;
                if (auto ok = write(std::string_view(outBuf.data(), have)); !ok) {
                    result = ok;
                    break;
                }
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        if (!result) return result;
        if (total > kZip32Limit || offset_ - dataStart > kZip32Limit) return fail("文件超过 4 GB: " + path);
        r.crc = crc;
        r.size = uint32_t(total);
        r.packed = uint32_t(offset_ - dataStart);
        // The sizes and the CRC go back into the local header, now that they are known.
        std::string fix;
        put32(fix, r.crc);
        put32(fix, r.packed);
        put32(fix, r.size);
        if (auto ok = writeAt(r.offset + 14, fix); !ok) return ok;
        records_.push_back(std::move(r));
        return {};
    }

    Status finish() {
        const uint64_t centralStart = offset_;
        std::string c;
        for (const auto& r : records_) {
            put32(c, kCentralSig);
            put16(c, 20);  // made by: FAT attributes, version 2.0
            put16(c, 20);
            put16(c, kUtf8Flag);
            put16(c, r.method);
            put16(c, r.time);
            put16(c, r.date);
            put32(c, r.crc);
            put32(c, r.packed);
            put32(c, r.size);
            put16(c, uint16_t(r.name.size()));
            put16(c, 0);
            put16(c, 0);
            put16(c, 0);
            put16(c, 0);
            put32(c, r.attrs);
            put32(c, r.offset);
            c += r.name;
        }
        if (records_.size() > 0xFFFF || centralStart + c.size() > kZip32Limit) return fail("压缩包条目过多或超过 4 GB");
        const uint32_t centralSize = uint32_t(c.size());
        put32(c, kEndSig);
        put16(c, 0);
        put16(c, 0);
        put16(c, uint16_t(records_.size()));
        put16(c, uint16_t(records_.size()));
        put32(c, centralSize);
        put32(c, uint32_t(centralStart));
        put16(c, 0);
        return write(c);
    }

private:
    Status writeLocal(CentralRecord& r) {
        if (offset_ > kZip32Limit) return fail("压缩包超过 4 GB");
        r.offset = uint32_t(offset_);
        std::string h;
        put32(h, kLocalSig);
        put16(h, 20);
        put16(h, kUtf8Flag);
        put16(h, r.method);
        put16(h, r.time);
        put16(h, r.date);
        put32(h, r.crc);
        put32(h, r.packed);
        put32(h, r.size);
        put16(h, uint16_t(r.name.size()));
        put16(h, 0);
        h += r.name;
        return write(h);
    }
    Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            DWORD put = 0;
            const DWORD n = DWORD(std::min<size_t>(bytes.size(), kChunk));
            if (!WriteFile(h_, bytes.data(), n, &put, nullptr) || put == 0) return fail(lastError("写入失败 " + what_));
            bytes.remove_prefix(put);
            offset_ += put;
        }
        return {};
    }
    Status writeAt(uint64_t at, std::string_view bytes) {
        LARGE_INTEGER pos{}, back{};
        pos.QuadPart = LONGLONG(at);
        back.QuadPart = LONGLONG(offset_);
        if (!SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN)) return fail(lastError("写入失败 " + what_));
        const uint64_t saved = offset_;
        auto ok = write(bytes);
        offset_ = saved;
        if (!SetFilePointerEx(h_, back, nullptr, FILE_BEGIN)) return fail(lastError("写入失败 " + what_));
        return ok;
    }

    HANDLE h_;
    std::string what_;
    uint64_t offset_ = 0;
    std::vector<CentralRecord> records_;
};

// Adds a folder's contents below `prefix` (which ends with "/"); reparse points are leaves.
Status addTree(ZipWriter& zip, const std::string& dir, const std::string& prefix) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(longPathW(joinPath(dir, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                     nullptr, 0));
    if (!find) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return {};
        return fail(win32Error("无法读取目录 " + dir, err));
    }
    do {
        const std::wstring wname = fd.cFileName;
        if (wname == L"." || wname == L"..") continue;
        const std::string name = toUtf8(wname);
        const std::string path = joinPath(dir, name);
        const bool isDir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool isLink = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        Status ok;
        if (isDir) {
            ok = zip.addFolder(prefix + name + "/", fd.ftLastWriteTime);
            if (ok && !isLink) ok = addTree(zip, path, prefix + name + "/");
        } else if (isLink) {
            continue;  // a link to a file is not followed out of the packed tree
        } else {
            ok = zip.addFile(prefix + name, path, fd.ftLastWriteTime);
        }
        if (!ok) return ok;
    } while (FindNextFileW(find.get(), &fd));
    return {};
}

}  // namespace

Status writeZip(const std::string& item, const std::string& zipPath) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(longPathW(item).c_str(), GetFileExInfoStandard, &info)) return fail(lastError(item));
    const std::string tmp = zipPath + ".tmp-" + std::to_string(GetCurrentProcessId());
    Status ok;
    {
        UniqueFile out(CreateFileW(longPathW(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        if (!out) return fail(lastError("无法创建 " + tmp));
        ZipWriter zip(out.get(), zipPath);
        const std::string name = baseName(item);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = zip.addFolder(name + "/", info.ftLastWriteTime);
            if (ok && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ok = addTree(zip, item, name + "/");
        } else {
            ok = zip.addFile(name, item, info.ftLastWriteTime);
        }
        if (ok) ok = zip.finish();
        if (ok && !FlushFileBuffers(out.get())) ok = fail(lastError("写入失败 " + zipPath));
    }
    if (ok && !MoveFileExW(longPathW(tmp).c_str(), longPathW(zipPath).c_str(), MOVEFILE_REPLACE_EXISTING))
        ok = fail(lastError("无法写入 " + zipPath));
    if (!ok) DeleteFileW(longPathW(tmp).c_str());
    return ok;
}

Result<std::vector<ZipEntry>> readZip(const std::string& zipPath, uint64_t maxTotal) {
    UniqueFile in(CreateFileW(longPathW(zipPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in) return fail(lastError(zipPath));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.get(), &size) || uint64_t(size.QuadPart) > maxTotal + (64u << 20)) return fail("压缩包过大: " + zipPath);
    std::string bytes(size_t(size.QuadPart), '\0');
    DWORD got = 0;
    if (!bytes.empty() && (!ReadFile(in.get(), bytes.data(), DWORD(bytes.size()), &got, nullptr) || got != bytes.size()))
        return fail(lastError(zipPath));
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t end = std::string::npos;
    for (size_t i = n >= 22 ? n - 22 : 0; n >= 22; --i) {
        if (get32(b + i) == kEndSig) {
            end = i;
            break;
        }
        if (i == 0 || n - i > 22 + 0xFFFF) break;
    }
    if (end == std::string::npos) return fail("不是 zip 压缩包: " + zipPath);
    const uint16_t count = get16(b + end + 10);
    size_t at = get32(b + end + 16);
    std::vector<ZipEntry> out;
    uint64_t total = 0;
    for (uint16_t k = 0; k < count; ++k) {
        if (at + 46 > n || get32(b + at) != kCentralSig) return fail("压缩包目录损坏");
        const uint16_t method = get16(b + at + 10);
        const uint32_t crc = get32(b + at + 16), packed = get32(b + at + 20), usize = get32(b + at + 24);
        const uint16_t nameLen = get16(b + at + 28), extraLen = get16(b + at + 30), commentLen = get16(b + at + 32);
        const uint32_t local = get32(b + at + 42);
        if (at + 46 + nameLen > n) return fail("压缩包目录损坏");
        ZipEntry e;
        e.name.assign(reinterpret_cast<const char*>(b + at + 46), nameLen);
        e.isDir = !e.name.empty() && e.name.back() == '/';
        at += 46 + size_t(nameLen) + extraLen + commentLen;
        if (size_t(local) + 30 > n || get32(b + local) != kLocalSig) return fail("压缩包条目损坏: " + e.name);
        const size_t data = size_t(local) + 30 + get16(b + local + 26) + get16(b + local + 28);
        if (data + packed > n) return fail("压缩包条目损坏: " + e.name);
        total += usize;
        if (total > maxTotal) return fail("压缩包内容过大");
        if (method == 0) {
            if (packed != usize) return fail("压缩包条目损坏: " + e.name);
            e.data.assign(bytes.data() + data, packed);
        } else if (method == Z_DEFLATED) {
            // One byte more than declared is room to notice an entry that inflates beyond its size.
            e.data.assign(size_t(usize) + 1, '\0');
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("解压初始化失败");
            z.next_in = const_cast<Bytef*>(b + data);
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(e.data.data());
            z.avail_out = uInt(e.data.size());
            const int rc = inflate(&z, Z_FINISH);
            const size_t produced = e.data.size() - z.avail_out;
            inflateEnd(&z);
            if (rc != Z_STREAM_END || produced != usize) return fail("压缩包条目大小不符: " + e.name);
            e.data.resize(produced);
        } else {
            return fail("不支持的压缩方式: " + e.name);
        }
        if (uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size()))) != crc)
            return fail("压缩包条目校验失败: " + e.name);
        out.push_back(std::move(e));
    }
    return out;
}

Result<std::string> compressToZip(const std::string& item) {
    const std::string path = trim(item);
    std::string target = path + ".zip";
    if (itemExists(target)) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        char stamp[32];
        snprintf(stamp, sizeof stamp, " %04u%02u%02u-%02u%02u%02u.zip", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                 st.wSecond);
        target = path + stamp;
    }
    if (auto ok = writeZip(path, target); !ok) return fail(Error::wrap("压缩失败: " + ok.error().message(), ok.error()));
    return target;
}

}  // namespace tarvok
