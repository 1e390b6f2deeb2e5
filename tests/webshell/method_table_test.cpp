// The page-method table: identifiers, binding only of listed names, typed argument decoding.
#include <gtest/gtest.h>

#include <set>

#include "app/file_service.h"
#include "tests/support/program_wiring.h"
#include "gen/bound_methods.h"
#include "gen/file_service_methods.h"

using namespace tarvok;
using webshell::Json;

namespace {

// Looks the method up the way a caller holding only an id would: name to id, id to handler. A name
// that has no handler comes back as the error "unbound", so it can't be mistaken for one of the
// decoding messages the tests compare against.
Result<Json> call(webshell::MethodTable& t, const char* name, Json args) {
    auto* h = t.byId(t.idOf(name));
    if (!h) return fail("unbound");
    return (*h)(args);
}

TEST(MethodTable, ListHasEveryMethodOnceWithDistinctIds) {
    // Sets drop duplicates, so a name or id that occurred twice would leave its set smaller than
    // the list and fail the size checks below.
    std::set<std::string_view> names;
    std::set<uint32_t> ids;
    size_t page = 0;
    for (const auto& m : gen::kFileServiceMethods) {
        names.insert(m.name);
        ids.insert(m.id);
        page += m.page;
    }
    EXPECT_EQ(names.size(), std::size(gen::kFileServiceMethods));
    EXPECT_EQ(ids.size(), std::size(gen::kFileServiceMethods));
    // Both totals are fixed numbers: adding or removing a listed method, or changing its page
    // value, means updating them here.
    EXPECT_EQ(std::size(gen::kFileServiceMethods), 195u);
    EXPECT_EQ(page, 182u);
    // The published 32-bit FNV-1a test vector.
    EXPECT_EQ(webshell::fnv1a32("a"), 0xE40C292Cu);
}

// A refused bind returns false and leaves nothing behind, which is why the size is 1 after three
// attempts. Names are matched case-sensitively, and the qualified lookup needs the right prefix as
// well as the method name.
TEST(MethodTable, OnlyListedNamesBind) {
    auto t = makeFileServiceTable();
    EXPECT_FALSE(webshell::bindMethod(t, "NoSuchMethod", [] { return 1; }));
    EXPECT_FALSE(webshell::bindMethod(t, "listDir", [] { return 1; }));
    EXPECT_TRUE(webshell::bindMethod(t, "ListDir", [] { return 1; }));
    EXPECT_EQ(t.size(), 1u);
    EXPECT_NE(t.byQualifiedName("main.FileService.ListDir"), nullptr);
    EXPECT_EQ(t.byQualifiedName("other.FileService.ListDir"), nullptr);
    EXPECT_EQ(t.byId(t.idOf("CopyItems")), nullptr);  // listed but not bound
}

// A structured parameter for the tests. The JSON library finds the from_json below by
// argument-dependent lookup, so the two must stay in the same namespace.
struct Rec {
    std::string name;
    int size = 0;
};
void from_json(const Json& j, Rec& r) {
    // Throws when the name is missing or isn't a string. The BatchRenameItems case with the name 1
    // relies on this, and expects the throw to come back as an error result that names the list
    // element.
    j.at("name").get_to(r.name);
    // An absent size is fine and becomes 0; only the name is required.
    r.size = j.value("size", 0);
}

TEST(MethodTable, TypedArgumentsAndResults) {
    auto t = makeFileServiceTable();
    webshell::bindMethod(t, "ListDir", [](std::string a, int b, bool c, std::vector<std::string> d) {
        return a + ":" + std::to_string(b) + ":" + (c ? "y" : "n") + ":" + std::to_string(d.size());
    });
    // A Status carries no value, so success is seen by the caller as JSON null.
    webshell::bindMethod(t, "CopyItems", [](Rec r) -> Status {
        if (r.name.empty()) return fail("名称不能为空");
        return {};
    });
    webshell::bindMethod(t, "PathKind", [](std::string p) -> Result<std::vector<int>> { return std::vector<int>{1, 2}; });

    // The four arguments decode to "x", 3, true and a list of two, which the handler joins into
    // "x:3:y:2".
    EXPECT_EQ(*call(t, "ListDir", Json::array({"x", 3, true, {"a", "b"}})), Json("x:3:y:2"));
    EXPECT_FALSE(call(t, "ListDir", Json::array({"x", 3})).has_value());          // too few
    EXPECT_FALSE(call(t, "ListDir", Json::array({1, 3, true, {}})).has_value());  // wrong type
    EXPECT_FALSE(call(t, "ListDir", Json::object()).has_value());                // not an array

    EXPECT_EQ(*call(t, "CopyItems", Json::array({{{"name", "a"}}})), Json(nullptr));
    // An empty name still decodes, so this refusal comes from the handler itself, and its message
    // must arrive unchanged.
    auto failed = call(t, "CopyItems", Json::array({{{"name", ""}}}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "名称不能为空");
    EXPECT_EQ(*call(t, "PathKind", Json::array({"C:\\"})), Json::array({1, 2}));
}

// Arguments are taken only when they are what the parameter says; the refusal names the
// parameter as the list names it.
TEST(MethodTable, ArgumentsThatDoNotFitAreRefusedByName) {
    auto t = makeFileServiceTable();
    // Records each call that gets through to the handler. Of the AnswerFileConflict cases only the
    // first is accepted, so exactly one entry, "7skip+", is expected at the end.
    std::vector<std::string> seen;
    webshell::bindMethod(t, "AnswerFileConflict", [&](int64_t opId, std::string action, bool remember) {
        seen.push_back(std::to_string(opId) + action + (remember ? "+" : "-"));
    });
    webshell::bindMethod(t, "SaveWindowSize", [](int width, int height) { return width * height; });
    webshell::bindMethod(t, "CopyItems", [](std::vector<std::string> paths, std::string dstDir) { return paths.size(); });
    webshell::bindMethod(t, "LogDiag", [](const std::string& text) { return text.size(); });
    webshell::bindMethod(t, "SetShortcutOverride", [](std::string id, std::string combo, std::string scope) { return id; });
    webshell::bindMethod(t, "BatchRenameItems", [](std::vector<Rec> pairs) { return pairs.size(); });
    // A parameter of type Json takes its value undecoded, yet the text inside it is still held to
    // the length limit, as the dirFlags case shows.
    webshell::bindMethod(t, "GetIcons", [](std::vector<std::string> paths, uint32_t size, Json dirFlags) { return size; });

    // Exactly at the limit for text in lists, so it is accepted as it is and refused with one more
    // byte.
    std::string mib(webshell::kMaxArgText, 'a');
    struct Case {
        const char* name;
        Json args;
        const char* error;  // nullptr: accepted
    };
    // Several cases sit right at a boundary: 1 << 31 is 2147483648, one more than an int holds;
    // 65, 257 and 16385 bytes are each one over their parameter's limit, while 16384 passes.
    // Integers must be JSON integers, so 800.0 is refused although its value is whole, and true is
    // not taken as 1. For lists the message gives the zero-based index of the offending element,
    // as in paths[1].
    std::vector<Case> cases = {
        {"AnswerFileConflict", {7, "skip", true}, nullptr},
        {"AnswerFileConflict", {3.5, "skip", true}, "参数 opId 应为整数"},
        {"AnswerFileConflict", {true, "skip", true}, "参数 opId 应为整数"},
        {"AnswerFileConflict", {1e300, "skip", true}, "参数 opId 应为整数"},
        {"AnswerFileConflict", {"7", "skip", true}, "参数 opId 应为整数"},
        {"AnswerFileConflict", {7, 1, true}, "参数 action 应为文本"},
        {"AnswerFileConflict", {7, "skip", 1}, "参数 remember 应为布尔值"},
        {"AnswerFileConflict", {7, "skip", nullptr}, "参数 remember 应为布尔值"},
        {"AnswerFileConflict", {7, std::string(65, 'x'), false}, "参数 action 过长（上限 64 字节）"},
        {"AnswerFileConflict", Json::array({7, "skip"}), "缺少参数 remember"},
        {"SaveWindowSize", Json::array({800, 600}), nullptr},
        {"SaveWindowSize", {int64_t(1) << 31, 600}, "参数 width 超出范围"},
        {"SaveWindowSize", {800, -(int64_t(1) << 40)}, "参数 height 超出范围"},
        {"SaveWindowSize", {800.0, 600}, "参数 width 应为整数"},
        {"GetIcons", {Json::array({"C:\\a"}), -1, Json::array()}, "参数 size 超出范围"},
        {"GetIcons", {Json::array({"C:\\a"}), 32, Json::array({mib + "a"})}, "参数 dirFlags[0] 过长（上限 1048576 字节）"},
        {"CopyItems", {Json::array({"C:\\a", mib}), "C:\\b"}, nullptr},
        {"CopyItems", {Json::array({"C:\\a", 3}), "C:\\b"}, "参数 paths[1] 应为文本"},
        {"CopyItems", {Json::array({"C:\\a", mib + "a"}), "C:\\b"}, "参数 paths[1] 过长（上限 1048576 字节）"},
        {"CopyItems", Json::array({"C:\\a", "C:\\b"}), "参数 paths 应为列表"},
        {"LogDiag", Json::array({std::string(16384, 'x')}), nullptr},
        {"LogDiag", Json::array({std::string(16385, 'x')}), "参数 text 过长（上限 16384 字节）"},
        {"SetShortcutOverride", {std::string(257, 'x'), "Ctrl+K", "global"}, "参数 id 过长（上限 256 字节）"},
        {"BatchRenameItems", Json::array({Json::array({Json{{"name", "a"}}})}), nullptr},
        {"BatchRenameItems", Json::array({Json::array({Json{{"name", 1}}})}), "参数 pairs[0] 格式不正确"},
    };
    for (const auto& c : cases) {
        auto r = call(t, c.name, c.args);
        if (!c.error) {
            // The streamed text is evaluated only when the check fails, so error() isn't called on
            // a successful result.
            EXPECT_TRUE(r.has_value()) << c.name << " " << c.args.dump().substr(0, 80) << ": " << r.error().message();
        } else {
            // Stops the whole test at an unexpected success, because the next line reads error(),
            // which needs a failed result.
            ASSERT_FALSE(r.has_value()) << c.name << " " << c.args.dump().substr(0, 80);
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
    }
    // A refused argument never reaches the method.
    EXPECT_EQ(seen, std::vector<std::string>{"7skip+"});
}

// The names the build lists as bound are exactly what the program binds, each with as many
// arguments as the list names.
TEST(MethodTable, TheBuildsListOfBoundMethodsIsTheRealOne) {
    auto t = makeFileServiceTable();
    // Runs the program's own binding code against test owners, so the table holds the real set of
    // methods instead of handlers written here.
    bindFileService(t, tarvok::test::makeTestProgramOwners());
    std::set<std::string> scanned;
    for (auto name : gen::kScannedBoundMethods) {
        // Empty entries are skipped, since they name no method and would make the comparison below
        // fail.
        if (!name.empty()) scanned.emplace(name);
    }
    std::set<std::string> real;
    for (const auto& [name, arity] : t.bound()) {
        real.insert(name);
        auto params = t.paramsOf(name);
        EXPECT_EQ(arity, params.size()) << name << " decodes a different number of arguments than the list names";
    }
    // Comparing whole sets catches both directions: a name the build lists that nothing binds, and
    // a bound name the build's list lacks.
    EXPECT_EQ(scanned, real);
    // A listed method nothing binds is still known by name (the page server answers it as unavailable).
    for (const auto& m : gen::kFileServiceMethods) {
        EXPECT_EQ(t.listedName(m.id), std::string(m.name));
        // A handler must exist exactly for the names collected above; listed methods outside that
        // set keep their name but yield null here.
        EXPECT_EQ(t.byId(m.id) != nullptr, real.count(std::string(m.name)) > 0) << m.name;
    }
    EXPECT_EQ(t.listedNameOf("main.FileService.OpenPath"), "OpenPath");
    EXPECT_EQ(t.listedNameOf("main.FileService.NoSuch"), std::nullopt);
    // Relies on no listed method having the id 12345.
    EXPECT_EQ(t.listedName(12345u), std::nullopt);
}

}  // namespace
