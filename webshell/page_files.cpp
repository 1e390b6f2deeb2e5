#include "webshell/page_files.h"

#include <unordered_map>

namespace tarvok::webshell {

std::string contentTypeOf(std::string_view name) {
    static const std::unordered_map<std::string_view, std::string_view> types = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
        {"ico", "image/x-icon"}, {"woff2", "font/woff2"}, {"woff", "font/woff"}, {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"}, {"map", "application/json"}, {"wasm", "application/wasm"},
    };
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : std::string(it->second);
}

HttpHandler makePageFileHandler(std::span<const EmbeddedFile> files) {
    auto index = std::make_shared<std::unordered_map<std::string_view, const EmbeddedFile*>>();
    for (const auto& f : files) (*index)[f.path] = &f;
    return [index](const HttpRequest& req, HttpResponse& res) {
        if (req.method != "GET" && req.method != "HEAD") return false;
        std::string_view path = req.path;
        if (path.empty() || path.front() != '/') return false;
        path.remove_prefix(1);
        if (path.empty()) path = "index.html";
        auto it = index->find(path);
        if (it == index->end()) return false;
        res.status = 200;
        res.contentType = contentTypeOf(path);
        if (req.method == "GET") res.body.assign(reinterpret_cast<const char*>(it->second->data), it->second->size);
        return true;
    };
}

}  // namespace tarvok::webshell
