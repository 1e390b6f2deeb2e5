/*
 * Hands connecting and reading of the record to layerLinks for the FileSystemLinks type, keeping
 * no state here.
 */
#include "fs/fs_links.h"

#include "base/layer_links.h"

namespace tarvok {

FileSystemLinks connectFileSystem(FileSystemLinks next) { return layerLinks<FileSystemLinks>().connect(std::move(next)); }
std::shared_ptr<const FileSystemLinks> fileSystemLinks() { return layerLinks<FileSystemLinks>().get(); }

}  // namespace tarvok
