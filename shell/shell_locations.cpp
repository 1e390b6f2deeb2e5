#include "shell/shell_locations.h"

namespace tarvok {

namespace {

// Shell folders are opened by the shell, never read as files; a tab restored on one stays there
// (it always names something) rather than falling back to the home view.
class ShellFolderListing final : public LocationListing {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override { return fail(shellFolderRefusal(path)); }
    Result<FileProps> properties(const std::string& path) override { return fail(shellFolderRefusal(path)); }
    bool exists(const std::string&) override { return true; }
};

}  // namespace

LocationOwner shellFolderOwner() { return ownerOffering(std::make_shared<ShellFolderListing>()); }

}  // namespace tarvok
