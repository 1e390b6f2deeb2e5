// Removing a junction, symbolic link or other reparse point as the link itself, never what it
// points to. Every removal that may meet a link goes through here.
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

Status removeLink(const std::string& path);

}  // namespace tarvok
