#include "shell/shell_locations.h"

#include "fs/location_owner.h"

namespace tarvok {

namespace {

// Shell folders are opened by the shell, never read as files; a tab restored on one stays there
// (it always names something) rather than falling back to the home view.
class ShellFolderOwner final : public LocationOwner {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override { return fail(shellFolderRefusal(path)); }
    Result<FileProps> properties(const std::string& path) override { return fail(shellFolderRefusal(path)); }
};

}  // namespace

void registerShellLocations() {
    registerLocationOwner(LocationKind::ShellNamespace, std::make_shared<ShellFolderOwner>());
}

}  // namespace tarvok
