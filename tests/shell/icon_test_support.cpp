/*
 * Turns icon text back into pixels and lets tests write short-lived registry classes. Text goes
 * through Base64 and PNG decoding into an NRGBA image, which the colour check then samples at two
 * points. The registry class creates its key on construction, opens it afresh for each write and
 * deletes the whole tree on destruction. Registry failures are not reported, so they surface only
 * through a test's own expectations.
 */
#include "tests/shell/icon_test_support.h"

#include <cstdlib>

#include "base/paths.h"
#include "base/text.h"
#include "base/base64.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tarvok::test {

std::optional<NRGBA> decodeIconText(const std::string& text) {
    std::string_view b64 = text;
    constexpr std::string_view kDataUrl = "data:image/png;base64,";
    if (b64.starts_with(kDataUrl)) b64.remove_prefix(kDataUrl.size());
    auto bytes = decodeBase64(b64);
    if (!bytes || bytes->empty()) return std::nullopt;
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes stb_image return RGBA even for a PNG without alpha, so every
    // pixel takes four bytes.
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes->data()), int(bytes->size()),
                                              &w, &h, &n, 4);
    if (!px) return std::nullopt;
    NRGBA img(w, h);
    std::copy_n(px, img.pix.size(), img.pix.data());
    stbi_image_free(px);
    return img;
}

bool showsFixtureIcon(const NRGBA& img, const FixtureIconColours& c) {
    if (img.width < 16 || img.height < 16) return false;
    // Each colour channel may differ by up to 24, so a wanted 200 accepts 176 to 224; alpha must
    // exceed 200.
    auto matches = [](const uint8_t* px, const uint8_t (&want)[3]) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(px[i]) - int(want[i])) > 24) return false;
        return px[3] > 200;
    };
    // On a 32x32 picture this reads (16,8) and (16,24).
    return matches(img.at(img.width / 2, img.height / 4), c.top) && matches(img.at(img.width / 2, img.height * 3 / 4), c.bottom);
}

std::string fixtureDll() { return joinPath(joinPath(exeDir(), "fixtures"), "iconres.dll"); }
std::string fixtureExe() { return joinPath(joinPath(exeDir(), "fixtures"), "iconres.exe"); }

TestClassKey::TestClassKey(const std::string& subKey, HKEY root)
    : root_(root), path_(L"Software\\Classes\\" + toWide(subKey)) {
    if (HKEY key = create("")) RegCloseKey(key);
}

// Deletes everything under the path, even what existed before construction, so the name must
// belong to the test alone.
TestClassKey::~TestClassKey() { RegDeleteTreeW(root_, path_.c_str()); }

// Opens the key if it exists, otherwise creates it with any missing parents. The caller closes the
// handle; null means failure.
HKEY TestClassKey::create(const std::string& below) const {
    const std::wstring sub = below.empty() ? path_ : path_ + L"\\" + toWide(below);
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

void TestClassKey::set(const std::string& below, const std::string& name, const std::string& value) {
    HKEY key = create(below);
    if (!key) return;
    const std::wstring v = toWide(value);
    const std::wstring n = toWide(name);
    // A null name addresses the default value. The size is in bytes and includes the terminator:
    // "ab" takes 6.
    RegSetValueExW(key, name.empty() ? nullptr : n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   DWORD((v.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void TestClassKey::setDword(const std::string& below, const std::string& name, unsigned long value) {
    HKEY key = create(below);
    if (!key) return;
    const DWORD v = DWORD(value);
    RegSetValueExW(key, toWide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
}

}  // namespace tarvok::test
