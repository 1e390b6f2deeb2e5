/*
 * Builds an exact-path lookup over the embedded files and answers requests by copying the matching
 * bytes into the response.
 */
#include "webshell/page_files.h"

#include <unordered_map>

#include "webshell/content_types.h"

namespace tarvok::webshell {

HttpHandler makePageFileHandler(std::span<const EmbeddedFile> files) {
    // Keys and pointers refer to the caller's array, so it must outlive the handler; copies of the
    // handler share this one map.
    auto index = std::make_shared<std::unordered_map<std::string_view, const EmbeddedFile*>>();
    for (const auto& f : files) (*index)[f.path] = &f;
    return [index](const HttpRequest& req, HttpResponse& res) {
        if (req.method != "GET" && req.method != "HEAD") return false;
        std::string_view path = req.path;
        if (path.empty() || path.front() != '/') return false;
        // Keys carry no leading slash: "/css/a.css" is looked up as "css/a.css".
        path.remove_prefix(1);
        if (path.empty()) path = "index.html";
        auto it = index->find(path);
        if (it == index->end()) return false;
        res.status = 200;
        const std::string_view type = tableContentType(path, kPageFileTypes);
        res.contentType = type.empty() ? "application/octet-stream" : std::string(type);
        // HEAD gets the status and type but no bytes.
        if (req.method == "GET") res.body.assign(reinterpret_cast<const char*>(it->second->data), it->second->size);
        return true;
    };
}

}  // namespace tarvok::webshell
