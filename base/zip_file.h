// ZIP archives over zlib. Reading: the directory of an archive open in a file (ZIP64 included),
// then each member's bytes streamed out of it, stored or inflated, stopped at the first byte past
// its declared size and checked against its CRC-32. Writing: a new archive member by member, with
// ZIP64 fields wherever a size, an offset or the number of members needs them. What a caller
// allows (how much, which names) is the caller's own rule; this knows only the format.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/handles.h"

namespace tarvok {

// The kinds of damage, for callers with texts of their own (`Error::is`). Errors without one of
// these tags are about a member's header, its extent in the file or a failed read.
extern const ErrorTag errZipNotArchiveTag;  // too short for an archive, or no end record
extern const ErrorTag errZipDirectoryTag;   // the directory lies outside the file or is damaged
extern const ErrorTag errZipTooManyTag;     // more members than the reader was allowed
extern const ErrorTag errZipMethodTag;      // neither stored (0) nor deflated (8)
extern const ErrorTag errZipSizeTag;        // inflates to more or less than declared, or is no deflate stream
extern const ErrorTag errZipCrcTag;

// One member as the archive's directory describes it (sizes and offset from its ZIP64 field
// where it has one).
struct ZipMember {
    std::string name;  // as stored
    uint16_t madeBy = 0, flags = 0, method = 0;
    uint32_t crc = 0, attrs = 0;  // attrs: the external attributes
    uint64_t packed = 0, size = 0, local = 0;

    bool isFolder() const { return !name.empty() && name.back() == '/'; }
    bool encrypted() const { return flags & 1; }
    // Made on Unix with the link file type, or carrying the Windows reparse-point attribute.
    bool isLink() const;
};

// The pieces a read goes through, kept by a caller that reads many members.
struct ZipBuffers {
    std::string in = std::string(256 * 1024, '\0'), out = std::string(1024 * 1024, '\0');
};

class ZipReader {
public:
    // Reads the directory of the archive open in `file`; `what` begins the message of a failed
    // read. An archive of more than `maxMembers` members is refused before its directory is read.
    static Result<ZipReader> open(UniqueFile file, std::string what, uint64_t maxMembers = UINT64_MAX);

    const std::vector<ZipMember>& members() const { return members_; }
    uint64_t fileSize() const { return fileSize_; }

    // Hands the member's bytes to `sink` piece by piece; inflating stops at the first byte past
    // the declared size, before `sink` sees it, and the CRC-32 is checked after the last piece.
    // Reads are positional: several threads may read members at once.
    Status read(const ZipMember& m, const std::function<Status(std::string_view)>& sink, ZipBuffers& buffers) const;
    // The member's bytes whole (the caller has checked that its declared size is one it allows).
    Result<std::string> read(const ZipMember& m, ZipBuffers& buffers) const;

private:
    ZipReader(UniqueFile file, std::string what) : file_(std::move(file)), what_(std::move(what)) {}
    bool readAt(uint64_t offset, void* out, size_t n) const;
    Status readDirectory(uint64_t maxMembers);

    UniqueFile file_;
    std::string what_;
    uint64_t fileSize_ = 0;
    std::vector<ZipMember> members_;
};

// Writes an archive into `out`, an empty file open for writing that the caller closes (and moves
// into place) after `finish`. `what` names the archive in the messages of failed writes. Names
// are stored as given, flagged as UTF-8; folders end with "/". With Zip64::Always every member and
// the end carry ZIP64 fields whether they need them or not (for readers that want them).
class ZipWriter {
public:
    enum class Zip64 { WhenNeeded, Always };
    ZipWriter(HANDLE out, std::string what, Zip64 zip64 = Zip64::WhenNeeded)
        : out_(out), what_(std::move(what)), zip64_(zip64) {}

    Status addFolder(const std::string& name, const FILETIME& modified);
    // Everything `in` gives until its end, deflated. `inName` names it in messages; `sizeHint` is
    // its size when it was opened: a member that may pass 4 GiB gets its ZIP64 sizes reserved in
    // its header from it, and one that grows past 4 GiB without them fails.
    Status addFile(const std::string& name, HANDLE in, const std::string& inName, uint64_t sizeHint,
                   const FILETIME& modified);
    Status addData(const std::string& name, std::string_view data, const FILETIME& modified);
    // The directory and its end records.
    Status finish();

private:
    struct Record {
        std::string name;
        uint16_t method = 0, time = 0, date = 0;
        uint32_t crc = 0, attrs = 0;
        uint64_t packed = 0, size = 0, offset = 0;
        bool localZip64 = false;
    };
    using Source = std::function<Result<size_t>(char* buffer, size_t capacity)>;
    Status addStream(const std::string& name, const FILETIME& modified, uint64_t sizeHint, const std::string& inName,
                     const Source& source);
    Status writeLocal(Record& r);
    Status write(std::string_view bytes);
    Status writeAt(uint64_t at, std::string_view bytes);

    HANDLE out_;
    std::string what_;
    Zip64 zip64_;
    uint64_t offset_ = 0;
    std::vector<Record> records_;
    std::string inBuf_, outBuf_;
};

}  // namespace tarvok
