// Whether new files may be created in a folder, learnt without writing into it: a folder that
// is only looked at keeps its last-write time (sorting by date, sync and backup tools see it).
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

// Succeeds when the current user may add files to the existing folder `folder` (a normalised
// local or network path). A local folder answers through its security for the user's token and
// its volume's read-only flag; a network folder through the server's own answer to an open for
// adding files, since its security names the server's accounts. Fails with the system's words.
Status folderAcceptsNewFiles(const std::string& folder);

}  // namespace tarvok
