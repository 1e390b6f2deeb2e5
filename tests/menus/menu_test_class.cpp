/*
 * Builds the registry entries a menu test starts from, all in the constructor, so they exist
 * before a test body runs. The extension's default value points at a ProgID, and each verb under
 * that ProgID's shell key varies one thing: its label source, a restricting value, its children or
 * how it is invoked. Separate keys hold one plain verb each for the star, folder, directory and
 * background cases.
 */
#include "tests/menus/menu_test_class.h"

namespace tarvok::test {

MenuTestClass::MenuTestClass() {
    ext_.set("", "", kProgId);
    const std::string dll = fixtureDll();
    // Both parts are quoted so that a program or file path with spaces stays one argument.
    const std::string cmd = "\"" + fixtureExe() + "\" \"%1\"";
    prog_.set("shell\\open\\command", "", cmd);
    prog_.set("shell\\muiverb", "MUIVerb", "@" + dll + ",-200");
    prog_.set("shell\\muiverb\\command", "", cmd);
    // Same resource reference form as muiverb, but the path holds an environment variable that
    // must be expanded before the DLL can be found.
    prog_.set("shell\\envlabel", "MUIVerb", "@%TARVOK_MENU_FIXDIR%\\iconres.dll,-200");
    prog_.set("shell\\envlabel\\command", "", cmd);
    prog_.set("shell\\hidden", "", "隐藏的动词");
    prog_.set("shell\\hidden", "LegacyDisable", "");
    prog_.set("shell\\hidden\\command", "", cmd);
    prog_.set("shell\\numdisable", "", "数字禁用值");
    // A DWORD here, where the hidden verb stores LegacyDisable as a string.
    prog_.setDword("shell\\numdisable", "LegacyDisable", 1);
    prog_.set("shell\\numdisable\\command", "", cmd);
    prog_.set("shell\\progonly", "", "仅程序调用");
    prog_.set("shell\\progonly", "ProgrammaticAccessOnly", "");
    prog_.set("shell\\progonly\\command", "", cmd);
    prog_.set("shell\\extended", "", "扩展动词");
    prog_.set("shell\\extended", "Extended", "");
    prog_.set("shell\\extended\\command", "", cmd);
    prog_.set("shell\\RunAs", "", "以管理员身份运行测试");
    prog_.set("shell\\RunAs\\command", "", cmd);
    prog_.set("shell\\shielded", "", "盾牌动词");
    prog_.set("shell\\shielded", "HasLUAShield", "");
    prog_.set("shell\\shielded\\command", "", cmd);
    prog_.set("shell\\cascade", "MUIVerb", "级联");
    // Children sit directly under the cascade key; this one has a command but no label, while
    // nocmd below is the reverse. The suffixes tell the children's command lines apart.
    prog_.set("shell\\cascade\\one\\command", "", cmd + " one");
    prog_.set("shell\\cascade\\two", "MUIVerb", "第二项");
    prog_.set("shell\\cascade\\two\\command", "", cmd + " two");
    prog_.set("shell\\cascade\\RunAs\\command", "", cmd + " runas");
    prog_.set("shell\\cascade\\nocmd", "", "无命令");
    prog_.set("shell\\handleronly", "", "命令处理器");
    prog_.set("shell\\handleronly", "ExplorerCommandHandler", "{11111111-2222-3333-4444-555555555555}");
    prog_.set("shell\\nothing", "", "什么都没有");
    // Pairs with userdup below: the labels differ only in case and the accelerator suffix, and the
    // commands "machine" and "user" show which entry a menu kept.
    prog_.set("shell\\machinedup", "", "same label");
    prog_.set("shell\\machinedup\\command", "", "machine");
    userProg_.set("shell\\userdup", "", "Same Label(&S)");
    userProg_.set("shell\\userdup\\command", "", "user");
    star_.set("", "", "星号动词");
    star_.set("command", "", cmd);
    folder_.set("", "", "文件夹动词");
    folder_.set("command", "", cmd);
    directory_.set("", "", "目录动词");
    directory_.set("command", "", cmd);
    background_.set("", "", "背景动词");
    background_.set("command", "", cmd);
}

}  // namespace tarvok::test
