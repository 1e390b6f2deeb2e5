// The handler dictionary: readable names and icon locations of common shell-extension
// handlers by class identifier, from an INI-like text embedded in the program; icon
// locations resolved against a handler's own server file; the server file found in the
// registry. Every function answers "nothing" ("" or an empty entry) instead of an error.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvok {

struct GuidInfoEntry {
    std::string text;      // display text, may be empty
    std::string iconSpec;  // icon location, may be empty
};
using GuidInfoDic = std::unordered_map<std::string, GuidInfoEntry>;

// Reads a dictionary text: "[{CLSID}]" sections with "text", "*-text" and "icon" keys.
GuidInfoDic parseGuidInfoIni(std::string_view text);
// The embedded dictionary, built once on first use.
const GuidInfoDic& loadGuidInfoDic();
std::string_view embeddedGuidInfoText();

// Trimmed, lower-cased, one leading "{" and one trailing "}" removed.
std::string normalizeGuidKey(std::string_view text);
// "{UPPER-CASE}" of the normalised key; "" for an empty key.
std::string bracedClsid(std::string_view text);
// The trimmed text, "" when empty or an indirect "@" string.
std::string directDisplayText(std::string_view text);

std::string guidInfoText(const std::string& clsid);
std::string guidInfoIcon(const std::string& clsid, const std::string& serverFile);

struct ResolvedIconSpec {
    std::string file;
    int number = 0;
    bool byId = false;  // a negative number names an icon resource by identifier
};
// File, number and kind of an icon location, relative forms (".\", "..\", "*") against the
// server file's folder or path, bare names along the search path.
ResolvedIconSpec resolveIconSpec(const std::string& spec, const std::string& serverFile);
std::string guidInfoIconSpecBase64(const std::string& spec, const std::string& serverFile);

// The handler's server file (InprocServer32, InprocServer, LocalServer32 under the CLSID keys of
// the current user and the machine), "" when none names an existing file.
std::string handlerFilePath(const std::string& clsid);
std::string readHandlerFileFrom(const std::vector<HKEY>& roots, const std::wstring& clsidKeyPath);

}  // namespace tarvok
