// The test class of the menu tests in the test prefix: the file type ".tarvokmenu" with the
// ProgID "TarvokMenuTest.File" and every kind of verb (static, "Extended", elevated by name and by
// shield, hidden two ways, sub-verbs, a command-handler-only verb, a "@module,-id" label from the
// fixture module's strings, one label under both roots), plus one verb each of "*", "Folder",
// "Directory" and "Directory\Background". Everything is removed at scope exit.
#pragma once
#include <string>

#include "tests/shell/icon_test_support.h"

namespace tarvok::test {

struct MenuTestClass {
    static constexpr const char* kExtension = ".tarvokmenu";
    static constexpr const char* kProgId = "TarvokMenuTest.File";
    static constexpr const char* kLabel200 = "测试动词(&V)";  // string 200 of the fixture module

    MenuTestClass();

    TestClassKey ext_{kExtension};
    TestClassKey prog_{kProgId};
    TestClassKey userProg_{kProgId, HKEY_CURRENT_USER};
    TestClassKey star_{"*\\shell\\tarvokstar"};
    TestClassKey folder_{"Folder\\shell\\tarvokfolder"};
    TestClassKey directory_{"Directory\\shell\\tarvokdirectory"};
    TestClassKey background_{"Directory\\Background\\shell\\tarvokbackground"};
};

}  // namespace tarvok::test
