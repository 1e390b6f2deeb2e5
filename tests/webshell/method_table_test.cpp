// The page-method table: identifiers, binding only of listed names, typed argument decoding.
#include <gtest/gtest.h>

#include <set>

#include "app/file_service.h"
#include "gen/file_service_methods.h"

using namespace tarvok;
using webshell::Json;

namespace {

Result<Json> call(webshell::MethodTable& t, const char* name, Json args) {
    auto* h = t.byId(t.idOf(name));
    if (!h) return fail("unbound");
    return (*h)(args);
}

TEST(MethodTable, ListHasEveryMethodOnceWithDistinctIds) {
    std::set<std::string_view> names;
    std::set<uint32_t> ids;
    size_t page = 0;
    for (const auto& m : gen::kFileServiceMethods) {
        names.insert(m.name);
        ids.insert(m.id);
        page += m.page;
    }
    EXPECT_EQ(names.size(), 184u);
    EXPECT_EQ(ids.size(), 184u);
    EXPECT_EQ(page, 171u);
    // The published 32-bit FNV-1a test vector.
    EXPECT_EQ(webshell::fnv1a32("a"), 0xE40C292Cu);
}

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

struct Rec {
    std::string name;
    int size = 0;
};
void from_json(const Json& j, Rec& r) {
    j.at("name").get_to(r.name);
    r.size = j.value("size", 0);
}

TEST(MethodTable, TypedArgumentsAndResults) {
    auto t = makeFileServiceTable();
    webshell::bindMethod(t, "ListDir", [](std::string a, int b, bool c, std::vector<std::string> d) {
        return a + ":" + std::to_string(b) + ":" + (c ? "y" : "n") + ":" + std::to_string(d.size());
    });
    webshell::bindMethod(t, "CopyItems", [](Rec r) -> Status {
        if (r.name.empty()) return fail("名称不能为空");
        return {};
    });
    webshell::bindMethod(t, "PathKind", [](std::string p) -> Result<std::vector<int>> { return std::vector<int>{1, 2}; });

    EXPECT_EQ(*call(t, "ListDir", Json::array({"x", 3, true, {"a", "b"}})), Json("x:3:y:2"));
    EXPECT_FALSE(call(t, "ListDir", Json::array({"x", 3})).has_value());          // too few
    EXPECT_FALSE(call(t, "ListDir", Json::array({1, 3, true, {}})).has_value());  // wrong type
    EXPECT_FALSE(call(t, "ListDir", Json::object()).has_value());                // not an array

    EXPECT_EQ(*call(t, "CopyItems", Json::array({{{"name", "a"}}})), Json(nullptr));
    auto failed = call(t, "CopyItems", Json::array({{{"name", ""}}}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "名称不能为空");
    EXPECT_EQ(*call(t, "PathKind", Json::array({"C:\\"})), Json::array({1, 2}));
}

}  // namespace
