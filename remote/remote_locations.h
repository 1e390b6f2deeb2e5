// The owners of remote locations, each made once by the program's root for the file system's
// table of location owners: WebDAV servers, plug-in locations, the Network folder and bare servers.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "fs/location_owner.h"

namespace tarvok {

class WebDavStore;
class ExtFsStore;
class FileOpRegistry;
class UndoHistory;
struct NetworkServices;

// "webdav://" paths, served through the configured servers of `store`: local copies opened through
// `opener`, files shown with `typeIcon` of their extension. Both register their jobs with `ops`,
// and what they change ends the history of `undo`.
LocationOwner webDavLocationOwner(std::shared_ptr<WebDavStore> store, std::shared_ptr<FileOpRegistry> ops,
                                  std::shared_ptr<UndoHistory> undo,
                                  std::function<Status(const std::string& localPath)> opener,
                                  std::function<std::string(const std::string& dottedExt)> typeIcon);
// "extfs://" paths of the plug-in file systems, served through `store`.
LocationOwner pluginLocationOwner(std::shared_ptr<ExtFsStore> store, std::shared_ptr<FileOpRegistry> ops,
                                  std::shared_ptr<UndoHistory> undo);
// The Network folder, which lists the places that `network`'s browser finds.
LocationOwner networkFolderOwner(std::shared_ptr<NetworkServices> network);
// A bare server ("\\server"), which lists its shares through `network`'s browser.
LocationOwner serverOwner(std::shared_ptr<NetworkServices> network);

}  // namespace tarvok
