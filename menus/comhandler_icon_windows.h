// The icon of a shell-extension handler: the one its class id's registry entries name ("Icon",
// "DefaultIcon"), else the first icon of its module file, else the module file's shell icon.
#pragma once
#include <string>

namespace tarvok {

// The handler's own icon, or "".
std::string getComHandlerIconBase64(const std::string& clsid);
// The icon an extension item shows: its own icon when it has one, else its handler's icon.
std::string comHandlerIcon(const std::string& clsid, const std::string& ownIcon);
// The handler's module file (InprocServer32 of its class id, environment references expanded), or "".
std::string comHandlerModulePath(const std::string& clsid);

}  // namespace tarvok
