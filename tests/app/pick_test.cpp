// The pick methods through the dialog seam: the request each method builds (defaults, filter
// pairs, suggested name) and what it makes of the dialog's answer (cancel, paths, failure).
#include <gtest/gtest.h>

#include "app/file_service.h"
#include "app/pick_dialogs.h"

using namespace tarvok;
using Json = nlohmann::json;

namespace {

// The pick methods bound over a dialog that records each request and gives `answer`.
struct Recorder {
    // One entry is added per dialog request in call order, so a test can match the index to the
    // order of its calls.
    std::vector<PickRequest> seen;
    // The empty list stands for a cancelled dialog. The bound callback reads this field when a
    // pick method runs, so a test can change it between calls without binding again.
    Result<std::vector<std::string>> answer = std::vector<std::string>();
    webshell::MethodTable table = makeFileServiceTable();
    Recorder() {
        // The callback holds this object's address, so a Recorder has to stay where it was built
        // while its table is in use; a copied table would still record into the original.
        bindPickMethods(table, [this](const PickRequest& r) {
            seen.push_back(r);
            return answer;
        });
    }
    Result<Json> call(std::string_view name, Json args) {
        // The lookup goes from name to id to handler; a name with no handler comes back as an
        // error that the test's assertion reports, not as a null call.
        const auto* h = table.byId(table.idOf(name));
        if (!h) return fail("not bound: " + std::string(name));
        return (*h)(args);
    }
};

TEST(PickDialogs, RequestsCarryTextsUnchangedAndDefaultsForBlanks) {
    Recorder rec;
    const std::string quoted = "It's ‘引号’ \"q\" $(x) `y`";
    // Labels and patterns alternate between the bars, so these four parts become two filter pairs.
    // The quotes and shell characters in the title must arrive untouched.
    ASSERT_TRUE(rec.call("PickFile", {quoted, "字体文件 (*.ttf;*.otf)|*.ttf;*.otf|所有文件 (*.*)|*.*"}));
    ASSERT_TRUE(rec.call("PickFolder", {"  "}));
    ASSERT_TRUE(rec.call("PickSaveFile", {"", " ", "tarvok-fonts.json"}));
    // Three parts make one full pair plus a label without a pattern, and that leftover is dropped.
    // The tab counts as a blank title.
    ASSERT_TRUE(rec.call("PickFiles", {"\t", "JSON 文件 (*.json)|*.json|dangling"}));
    ASSERT_EQ(rec.seen.size(), 4u);

    EXPECT_EQ(rec.seen[0].kind, PickKind::File);
    EXPECT_EQ(rec.seen[0].title, quoted);
    EXPECT_EQ(rec.seen[0].filters, (std::vector<FileFilter>{{"字体文件 (*.ttf;*.otf)", "*.ttf;*.otf"}, {"所有文件 (*.*)", "*.*"}}));

    EXPECT_EQ(rec.seen[1].kind, PickKind::Folder);
    EXPECT_EQ(rec.seen[1].title, "选择目录");
    EXPECT_TRUE(rec.seen[1].filters.empty());

    EXPECT_EQ(rec.seen[2].kind, PickKind::Save);
    EXPECT_EQ(rec.seen[2].title, "保存文件");
    EXPECT_EQ(rec.seen[2].filters, (std::vector<FileFilter>{{"所有文件 (*.*)", "*.*"}}));
    EXPECT_EQ(rec.seen[2].fileName, "tarvok-fonts.json");

    EXPECT_EQ(rec.seen[3].kind, PickKind::Files);
    EXPECT_EQ(rec.seen[3].title, "选择文件");
    EXPECT_EQ(rec.seen[3].filters, (std::vector<FileFilter>{{"JSON 文件 (*.json)", "*.json"}}));
}

TEST(PickDialogs, AnswersBecomeResults) {
    Recorder rec;
    const std::string chosen = "C:\\用户 文件\\a b\\字体 ‘1’.ttf";
    rec.answer = std::vector<std::string>{chosen};
    EXPECT_EQ(rec.call("PickFile", {"t", ""}).value(), Json(chosen));
    EXPECT_EQ(rec.call("PickSaveFile", {"t", "", "n"}).value(), Json(chosen));

    // The empty middle path is dropped, so three answers become a two-element array.
    rec.answer = std::vector<std::string>{"C:\\x\\1", "", "C:\\x\\二"};
    EXPECT_EQ(rec.call("PickFiles", {"t", ""}).value(), (Json{"C:\\x\\1", "C:\\x\\二"}));

    // The same empty answer takes two shapes: an empty array from the multi-file method, an empty
    // string from a single-path one.
    rec.answer = std::vector<std::string>();  // cancelled
    EXPECT_EQ(rec.call("PickFiles", {"t", ""}).value(), Json::array());
    EXPECT_EQ(rec.call("PickFolder", {"t"}).value(), Json(""));

    rec.answer = std::unexpected(Error("没有对话框"));
    const std::pair<const char*, Json> failures[] = {
        {"PickFolder", {"t"}}, {"PickFile", {"t", ""}}, {"PickFiles", {"t", ""}}, {"PickSaveFile", {"t", "", ""}}};
    // Same order as the calls above. The prefix depends on the dialog, and PickFile and PickFiles
    // share one.
    const char* texts[] = {"目录选择对话框不可用: 没有对话框", "文件选择对话框不可用: 没有对话框",
                           "文件选择对话框不可用: 没有对话框", "保存对话框不可用: 没有对话框"};
    for (size_t i = 0; i < 4; ++i) {
        auto r = rec.call(failures[i].first, failures[i].second);
        // Stops here on an unexpected success, because the next line reads the error.
        ASSERT_FALSE(r) << failures[i].first;
        EXPECT_EQ(r.error().message(), texts[i]);
    }
}

}  // namespace
