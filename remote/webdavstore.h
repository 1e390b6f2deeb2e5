// The configured WebDAV servers: their records in "webdav-servers.json" (passwords protected for
// the current user, written as Base64), the "webdav://" paths that name items on them, and the
// one shared client of each server.
//
// A "webdav://" path is "webdav://", the server's id, "/" and the item's path relative to the
// server's root, elements as the server names them; the root is "webdav://" + id + "/".
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/document_file.h"
#include "base/error.h"
#include "remote/webdav.h"

namespace tarvok {

struct WebDavServer {
    std::string id;        // 4 lower-case hex characters, given at the first save
    std::string name;      // display name
    std::string url;       // the server's address; "https://" assumed without a scheme
    std::string username;  // empty: anonymous
    std::string password;  // never written in the clear, never given to the page
    std::string remote;    // a folder on the server that serves as the root; empty: the address
    // The user agreed that Basic credentials may travel over plain http to this server.
    bool allowHttpBasic = false;
};

// The error of a test or a listing, or the hint for a refused login when it mentions 401.
Error webdavAuthHint(const Error& e);

class WebDavStore {
public:
    // `file`: the full path of "webdav-servers.json". `clientOptions` go to every client made
    // (tests put in their own pause).
    explicit WebDavStore(std::string file, WebDavOptions clientOptions = {});

    // The records with their passwords; a missing, unreadable or unparsable file gives none.
    std::vector<WebDavServer> load();
    // The records as the page sees them: every password empty.
    std::vector<WebDavServer> servers();
    // Adds or replaces (same id, same place) a record; the saved record as the page sees it. An
    // empty password keeps the stored one, unless the address now names another scheme, host or
    // port: then the password must be given again.
    Result<WebDavServer> save(WebDavServer record);
    Status remove(const std::string& id);
    // Whether the record's server answers (a client of its own, 15 s for both requests); the
    // missing folders of the base path are made. An empty password stands for the stored one.
    Status test(WebDavServer record);

    // (the server's record with its password, the relative path)
    Result<std::pair<WebDavServer, std::string>> parsePath(std::string_view path);
    Result<std::shared_ptr<WebDavClient>> clientFor(const WebDavServer& server);

private:
    Status write(const std::vector<WebDavServer>& list);
    // Fills an empty password of `record` from `stored` (the record of the same id), which goes
    // only to the server it was given for.
    static Status keepStoredPassword(WebDavServer& record, const WebDavServer& stored);
    WebDavOptions optionsFor(const WebDavServer& s) const;

    std::string file_;
    WebDavOptions clientOptions_;
    DocumentFile doc_;
    std::mutex changeMu_;  // one read-modify-write of the file at a time
    std::mutex cacheMu_;
    std::map<std::string, std::shared_ptr<WebDavClient>> cache_;
};

// The server's address with its remote folder: `url` without trailing "/", "/" and `remote`
// trimmed of "/" (the address alone when `remote` is blank).
std::string webdavServerAddress(const WebDavServer& s);
// Whether two addresses name the same scheme, host and port (as the client would complete them).
bool webdavSameOrigin(std::string_view a, std::string_view b);
inline std::string webdavRootPath(const std::string& id) { return "webdav://" + id + "/"; }

}  // namespace tarvok
