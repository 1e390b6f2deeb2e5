// A file kept in use by another process: tests/fixtures/file_holder.exe opens
// it with no sharing and keeps it until this object goes.
#pragma once
#include <string>

#include "base/handles.h"

namespace tarvok::test {

class HeldFile {
public:
    explicit HeldFile(const std::string& path);  // returns once the helper holds the file
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool holding() const { return holding_; }

private:
    UniqueHandle process_;
    std::string marker_, release_;
    bool holding_ = false;
};

}  // namespace tarvok::test
