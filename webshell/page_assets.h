// The page files embedded in the executable (built from frontend/ into frontend/dist).
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace tarvok::webshell {

struct EmbeddedFile {
    std::string_view path;  // relative to the page root, with forward slashes, e.g. "index.html"
    const unsigned char* data;
    size_t size;
};

// Every embedded page file; defined by the generated page_assets.cpp of the program.
std::span<const EmbeddedFile> embeddedPageFiles();

}  // namespace tarvok::webshell
