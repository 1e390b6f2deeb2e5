#include "base/zip_file.h"

#include <zlib.h>

#include <algorithm>

namespace tarvok {

const ErrorTag errZipNotArchiveTag{"zip-not-archive"};
const ErrorTag errZipDirectoryTag{"zip-directory"};
const ErrorTag errZipTooManyTag{"zip-too-many"};
const ErrorTag errZipMethodTag{"zip-method"};
const ErrorTag errZipSizeTag{"zip-size"};
const ErrorTag errZipCrcTag{"zip-crc"};

namespace {

constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50, kZip64LocatorSig = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001, kUtf8Flag = 0x0800;
constexpr size_t kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56, kCentralSize = 46, kLocalSize = 30;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;
// A member whose size comes this close to 4 GiB gets ZIP64 sizes in its header: deflate may
// give back a little more than it takes (a few bytes per 16 KiB of data that doesn't shrink).
constexpr uint64_t kLocalZip64From = kMax32 - (4u << 20);
constexpr size_t kWriteChunk = 1 << 20;

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) { return uint32_t(get16(p)) | (uint32_t(get16(p + 2)) << 16); }
uint64_t get64(const unsigned char* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

void put16(std::string& b, uint16_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
}
void put32(std::string& b, uint32_t v) {
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
}
void put64(std::string& b, uint64_t v) {
    put32(b, uint32_t(v & kMax32));
    put32(b, uint32_t(v >> 32));
}

Error tagged(const char* text, const ErrorTag& tag) { return Error(text, &tag); }

// The values of a central record's ZIP64 field that its fixed fields mark as stored there, in the
// field's order: size, packed size, local header offset.
bool takeZip64Values(const unsigned char* extra, size_t extraLen, ZipMember& m, bool size, bool packed, bool local) {
    for (size_t at = 0; at + 4 <= extraLen;) {
        const uint16_t id = get16(extra + at), len = get16(extra + at + 2);
        if (at + 4 + len > extraLen) return false;
        if (id == kZip64ExtraId) {
            const unsigned char* p = extra + at + 4;
            size_t left = len;
            for (auto [wanted, field] : {std::pair{size, &m.size}, {packed, &m.packed}, {local, &m.local}}) {
                if (!wanted) continue;
                if (left < 8) return false;
                *field = get64(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        at += 4 + size_t(len);
    }
    return false;
}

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

}  // namespace

// ---- reading --------------------------------------------------------------------------------

bool ZipMember::isLink() const {
    const unsigned host = madeBy >> 8;
    if (host == 3 && ((attrs >> 16) & 0170000) == 0120000) return true;
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool ZipReader::readAt(uint64_t offset, void* out, size_t n) const {
    OVERLAPPED ov{};
    ov.Offset = DWORD(offset);
    ov.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    return ReadFile(file_.get(), out, DWORD(n), &got, &ov) && got == n;
}

Result<ZipReader> ZipReader::open(UniqueFile file, std::string what, uint64_t maxMembers) {
    ZipReader zip(std::move(file), std::move(what));
    if (auto ok = zip.readDirectory(maxMembers); !ok) return fail(ok.error());
    return zip;
}

Status ZipReader::readDirectory(uint64_t maxMembers) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size)) return fail(lastError(what_));
    const uint64_t n = fileSize_ = uint64_t(size.QuadPart);
    if (n < kEndSize) return fail(tagged("文件太短，不是 zip", errZipNotArchiveTag));
    // The end record, and the ZIP64 locator just before it, lie in the last 64 KiB and a bit.
    const size_t tail = size_t(std::min<uint64_t>(n, kEndSize + kLocatorSize + kMax16));
    std::string buf(tail, '\0');
    if (!readAt(n - tail, buf.data(), tail)) return fail(lastError(what_));
    const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
    size_t end = std::string::npos;
    for (size_t i = tail - kEndSize + 1; i-- > 0;) {
        if (get32(b + i) == kEndSig) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) return fail(tagged("找不到 zip 目录", errZipNotArchiveTag));
    uint64_t count = get16(b + end + 10), cdSize = get32(b + end + 12), cdOffset = get32(b + end + 16);
    if (end >= kLocatorSize && get32(b + end - kLocatorSize) == kZip64LocatorSig) {
        const uint64_t at = get64(b + end - kLocatorSize + 8);
        unsigned char rec[kZip64EndSize];
        if (at > n || n - at < kZip64EndSize || !readAt(at, rec, sizeof rec) || get32(rec) != kZip64EndSig)
            return fail(tagged("zip 目录损坏", errZipDirectoryTag));
        count = get64(rec + 32);
        cdSize = get64(rec + 40);
        cdOffset = get64(rec + 48);
    }
    if (count > maxMembers) return fail(tagged("条目过多", errZipTooManyTag));
    if (cdOffset > n || cdSize > n - cdOffset) return fail(tagged("zip 目录越出文件", errZipDirectoryTag));
    if (count > cdSize / kCentralSize) return fail(tagged("zip 目录损坏", errZipDirectoryTag));
    std::string cd(size_t(cdSize), '\0');
    if (cdSize && !readAt(cdOffset, cd.data(), cd.size())) return fail(lastError(what_));
    const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
    members_.reserve(size_t(count));
    size_t at = 0;
    for (uint64_t k = 0; k < count; ++k) {
        if (at + kCentralSize > cd.size() || get32(c + at) != kCentralSig)
            return fail(tagged("zip 目录损坏", errZipDirectoryTag));
        ZipMember m;
        m.madeBy = get16(c + at + 4);
        m.flags = get16(c + at + 8);
        m.method = get16(c + at + 10);
        m.crc = get32(c + at + 16);
        m.packed = get32(c + at + 20);
        m.size = get32(c + at + 24);
        const size_t nameLen = get16(c + at + 28), extraLen = get16(c + at + 30), commentLen = get16(c + at + 32);
        m.attrs = get32(c + at + 38);
        m.local = get32(c + at + 42);
        if (at + kCentralSize + nameLen + extraLen > cd.size()) return fail(tagged("zip 目录损坏", errZipDirectoryTag));
        m.name.assign(reinterpret_cast<const char*>(c + at + kCentralSize), nameLen);
        const bool size64 = m.size == kMax32, packed64 = m.packed == kMax32, local64 = m.local == kMax32;
        if ((size64 || packed64 || local64) &&
            !takeZip64Values(c + at + kCentralSize + nameLen, extraLen, m, size64, packed64, local64))
            return fail(tagged("zip 目录损坏", errZipDirectoryTag));
        at += kCentralSize + nameLen + extraLen + commentLen;
        members_.push_back(std::move(m));
    }
    return {};
}

Status ZipReader::read(const ZipMember& m, const std::function<Status(std::string_view)>& sink,
                       ZipBuffers& buffers) const {
    unsigned char local[kLocalSize];
    if (m.local > fileSize_ || fileSize_ - m.local < kLocalSize || !readAt(m.local, local, sizeof local) ||
        get32(local) != kLocalSig)
        return fail("条目头损坏");
    if (m.encrypted()) return fail("不支持加密条目");
    if (m.method != 0 && m.method != Z_DEFLATED)
        return fail(Error("不支持的压缩方式 " + std::to_string(m.method), &errZipMethodTag));
    if (m.method == 0 && m.packed != m.size) return fail("存储条目的大小不一致");
    uint64_t at = m.local + kLocalSize + get16(local + 26) + get16(local + 28);
    if (at > fileSize_ || m.packed > fileSize_ - at) return fail("数据截断");

    uint64_t left = m.packed, produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto give = [&](const char* p, size_t n) -> Status {
        produced += n;
        if (produced > m.size) return fail(tagged("解压后超出声明的大小", errZipSizeTag));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(p), n);
        return n ? sink(std::string_view(p, n)) : Status{};
    };
    std::string &in = buffers.in, &out = buffers.out;
    if (m.method == 0) {
        while (left) {
            const size_t n = size_t(std::min<uint64_t>(left, in.size()));
            if (!readAt(at, in.data(), n)) return fail("数据截断");
            if (auto s = give(in.data(), n); !s) return s;
            at += n;
            left -= n;
        }
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("解压初始化失败");
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } endGuard{&z};
        for (int rc = Z_OK; rc != Z_STREAM_END;) {
            if (z.avail_in == 0 && left) {
                const size_t n = size_t(std::min<uint64_t>(left, in.size()));
                if (!readAt(at, in.data(), n)) return fail("数据截断");
                at += n;
                left -= n;
                z.next_in = reinterpret_cast<Bytef*>(in.data());
                z.avail_in = uInt(n);
            }
            // Room for one byte more than the member still declares: enough to see a lie.
            const uint64_t declaredLeft = m.size - produced;
            const size_t room = declaredLeft < out.size() ? size_t(declaredLeft) + 1 : out.size();
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(room);
            // With its input used up, inflate may still have output to give; it answers
            // Z_BUF_ERROR only when it can do nothing more.
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_BUF_ERROR && z.avail_in == 0 && !left) return fail(tagged("压缩数据截断", errZipSizeTag));
            if (rc != Z_OK && rc != Z_STREAM_END) return fail(tagged("压缩数据损坏", errZipSizeTag));
            if (auto s = give(out.data(), room - z.avail_out); !s) return s;
        }
    }
    if (produced != m.size) return fail(tagged("解压后大小与声明不符", errZipSizeTag));
    if (uint32_t(crc) != m.crc) return fail(tagged("CRC 校验失败", errZipCrcTag));
    return {};
}

Result<std::string> ZipReader::read(const ZipMember& m, ZipBuffers& buffers) const {
    std::string data;
    data.reserve(size_t(std::min<uint64_t>(m.size, 64u << 20)));
    auto ok = read(
        m,
        [&](std::string_view piece) {
            data.append(piece);
            return Status{};
        },
        buffers);
    if (!ok) return fail(ok.error());
    return data;
}

// ---- writing --------------------------------------------------------------------------------

Status ZipWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD put = 0;
        const DWORD n = DWORD(std::min(bytes.size(), kWriteChunk));
        if (!WriteFile(out_, bytes.data(), n, &put, nullptr) || put == 0) return fail(lastError("写入失败 " + what_));
        bytes.remove_prefix(put);
        offset_ += put;
    }
    return {};
}

Status ZipWriter::writeAt(uint64_t at, std::string_view bytes) {
    LARGE_INTEGER pos{}, back{};
    pos.QuadPart = LONGLONG(at);
    back.QuadPart = LONGLONG(offset_);
    if (!SetFilePointerEx(out_, pos, nullptr, FILE_BEGIN)) return fail(lastError("写入失败 " + what_));
    const uint64_t saved = offset_;
    auto ok = write(bytes);
    offset_ = saved;
    if (!SetFilePointerEx(out_, back, nullptr, FILE_BEGIN)) return fail(lastError("写入失败 " + what_));
    return ok;
}

Status ZipWriter::writeLocal(Record& r) {
    r.offset = offset_;
    std::string h;
    put32(h, kLocalSig);
    put16(h, r.localZip64 ? 45 : 20);
    put16(h, kUtf8Flag);
    put16(h, r.method);
    put16(h, r.time);
    put16(h, r.date);
    put32(h, r.crc);
    put32(h, r.localZip64 ? kMax32 : uint32_t(r.packed));
    put32(h, r.localZip64 ? kMax32 : uint32_t(r.size));
    put16(h, uint16_t(r.name.size()));
    put16(h, r.localZip64 ? 20 : 0);
    h += r.name;
    if (r.localZip64) {
        put16(h, kZip64ExtraId);
        put16(h, 16);
        put64(h, r.size);
        put64(h, r.packed);
    }
    return write(h);
}

Status ZipWriter::addFolder(const std::string& name, const FILETIME& modified) {
    Record r;
    r.name = name;
    dosTime(modified, r.time, r.date);
    r.attrs = FILE_ATTRIBUTE_DIRECTORY;
    r.localZip64 = zip64_ == Zip64::Always;
    if (auto ok = writeLocal(r); !ok) return ok;
    records_.push_back(std::move(r));
    return {};
}

Status ZipWriter::addFile(const std::string& name, HANDLE in, const std::string& inName, uint64_t sizeHint,
                          const FILETIME& modified) {
    return addStream(name, modified, sizeHint, inName, [&](char* buffer, size_t capacity) -> Result<size_t> {
        DWORD got = 0;
        if (!ReadFile(in, buffer, DWORD(capacity), &got, nullptr)) return fail(lastError("读取失败 " + inName));
        return size_t(got);
    });
}

Status ZipWriter::addData(const std::string& name, std::string_view data, const FILETIME& modified) {
    return addStream(name, modified, data.size(), name, [&](char* buffer, size_t capacity) -> Result<size_t> {
        const size_t n = std::min(capacity, data.size());
        std::copy_n(data.data(), n, buffer);
        data.remove_prefix(n);
        return n;
    });
}

Status ZipWriter::addStream(const std::string& name, const FILETIME& modified, uint64_t sizeHint,
                            const std::string& inName, const Source& source) {
    Record r;
    r.name = name;
    r.method = Z_DEFLATED;
    dosTime(modified, r.time, r.date);
    r.localZip64 = zip64_ == Zip64::Always || sizeHint >= kLocalZip64From;
    if (auto ok = writeLocal(r); !ok) return ok;
    const uint64_t dataStart = offset_;

    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("压缩初始化失败");
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } endGuard{&z};
    // The pieces are made once for all the members (an archive of many small files would
    // otherwise spend its time clearing them).
    if (inBuf_.empty()) {
        inBuf_.assign(kWriteChunk, '\0');
        outBuf_.assign(kWriteChunk, '\0');
    }
    std::string &inBuf = inBuf_, &outBuf = outBuf_;
    uLong crc = crc32(0, nullptr, 0);
    for (bool last = false; !last;) {
        auto got = source(inBuf.data(), inBuf.size());
        if (!got) return fail(got.error());
        last = *got == 0;
        r.size += *got;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(inBuf.data()), *got);
        z.next_in = reinterpret_cast<Bytef*>(inBuf.data());
        z.avail_in = uInt(*got);
        do {
            z.next_out = reinterpret_cast<Bytef*>(outBuf.data());
            z.avail_out = uInt(outBuf.size());
            if (deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) return fail("压缩失败");
            if (auto ok = write(std::string_view(outBuf.data(), outBuf.size() - z.avail_out)); !ok) return ok;
        } while (z.avail_out == 0);
    }
    r.crc = uint32_t(crc);
    r.packed = offset_ - dataStart;
    if (!r.localZip64 && (r.size >= kMax32 || r.packed >= kMax32)) return fail("文件超过 4 GB: " + inName);
    // The CRC and the sizes go back into the local header, now that they are known.
    std::string fix;
    put32(fix, r.crc);
    if (!r.localZip64) {
        put32(fix, uint32_t(r.packed));
        put32(fix, uint32_t(r.size));
    }
    if (auto ok = writeAt(r.offset + 14, fix); !ok) return ok;
    if (r.localZip64) {
        std::string sizes;
        put64(sizes, r.size);
        put64(sizes, r.packed);
        if (auto ok = writeAt(r.offset + kLocalSize + r.name.size() + 4, sizes); !ok) return ok;
    }
    records_.push_back(std::move(r));
    return {};
}

Status ZipWriter::finish() {
    const bool always = zip64_ == Zip64::Always;
    const uint64_t centralStart = offset_;
    std::string c;
    for (const auto& r : records_) {
        const bool size64 = always || r.size >= kMax32, packed64 = always || r.packed >= kMax32,
                   offset64 = always || r.offset >= kMax32;
        std::string extra;
        if (size64 || packed64 || offset64) {
            put16(extra, kZip64ExtraId);
            put16(extra, uint16_t(8 * (size64 + packed64 + offset64)));
            if (size64) put64(extra, r.size);
            if (packed64) put64(extra, r.packed);
            if (offset64) put64(extra, r.offset);
        }
        const uint16_t version = extra.empty() && !r.localZip64 ? 20 : 45;
        put32(c, kCentralSig);
        put16(c, version);  // made by: FAT attributes
        put16(c, version);
        put16(c, kUtf8Flag);
        put16(c, r.method);
        put16(c, r.time);
        put16(c, r.date);
        put32(c, r.crc);
        put32(c, packed64 ? kMax32 : uint32_t(r.packed));
        put32(c, size64 ? kMax32 : uint32_t(r.size));
        put16(c, uint16_t(r.name.size()));
        put16(c, uint16_t(extra.size()));
        put16(c, 0);
        put16(c, 0);
        put16(c, 0);
        put32(c, r.attrs);
        put32(c, offset64 ? kMax32 : uint32_t(r.offset));
        c += r.name;
        c += extra;
    }
    const uint64_t count = records_.size(), centralSize = c.size();
    const bool count64 = always || count >= kMax16, size64 = always || centralSize >= kMax32,
               start64 = always || centralStart >= kMax32;
    if (count64 || size64 || start64) {
        const uint64_t zip64End = centralStart + centralSize;
        put32(c, kZip64EndSig);
        put64(c, kZip64EndSize - 12);  // the record's size after this field
        put16(c, 45);
        put16(c, 45);
        put32(c, 0);
        put32(c, 0);
        put64(c, count);
        put64(c, count);
        put64(c, centralSize);
        put64(c, centralStart);
        put32(c, kZip64LocatorSig);
        put32(c, 0);
        put64(c, zip64End);
        put32(c, 1);
    }
    put32(c, kEndSig);
    put16(c, 0);
    put16(c, 0);
    put16(c, count64 ? kMax16 : uint16_t(count));
    put16(c, count64 ? kMax16 : uint16_t(count));
    put32(c, size64 ? kMax32 : uint32_t(centralSize));
    put32(c, start64 ? kMax32 : uint32_t(centralStart));
    put16(c, 0);
    return write(c);
}

}  // namespace tarvok
