// Shared pieces of the icon tests: decoding icon text back to pixels, the fixture module and
// program with their own icons, and a registry class written for one test.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>

#include "shell/icon_image.h"
#include "tests/fixtures/iconres/iconres_colours.h"

namespace tarvok::test {

// The pixels of an icon text (bare Base64 PNG, or a data URL of one); nothing when it isn't one.
std::optional<NRGBA> decodeIconText(const std::string& text);

// Whether the picture is the fixture icon with these colours: the upper half's centre and the
// lower half's centre show them (within a small tolerance for scaling).
bool showsFixtureIcon(const NRGBA& img, const FixtureIconColours& colours);

// The fixture resource module and program (built beside the tests).
std::string fixtureDll();
std::string fixtureExe();

// A registry key under HKLM\Software\Classes (Wine's classes root is the machine's), or under the
// current user's when the test needs both roots, removed with everything under it at scope exit.
class TestClassKey {
public:
    explicit TestClassKey(const std::string& subKey, HKEY root = HKEY_LOCAL_MACHINE);
    ~TestClassKey();
    TestClassKey(const TestClassKey&) = delete;
    TestClassKey& operator=(const TestClassKey&) = delete;
    // Sets a string value of the key or of a key below it ("" names the default value).
    void set(const std::string& below, const std::string& name, const std::string& value);
    // Sets a number (REG_DWORD) value.
    void setDword(const std::string& below, const std::string& name, unsigned long value);

private:
    HKEY create(const std::string& below) const;
    HKEY root_;
    std::wstring path_;
};

}  // namespace tarvok::test
