/*
 * Table tests for several small browser rules: which content types and extensions are shown rather
 * than downloaded, when quiz navigation starts or ends an exam, which files may be uploaded, how
 * page messages are routed, how remote-debugging switches are stripped, and whether a file address
 * stays inside a folder. The file-system checks build their files and links in a temporary
 * directory, so real paths, symlinks and ".." are resolved for real.
 */
#include "browser/BrowserRules.h"
#include "browser/EngineSwitches.h"
#include "browser/ExamTabDetection.h"
#include "browser/PageBridge.h"
#include "browser/UploadRule.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace veyla::browser {
namespace {

TEST(BrowserRules, DisplayableContentTypes)
{
    // A missing type counts as displayable, and "application/JSON" passes in upper case; webp
    // images and pdf are not displayed inline.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},          {"text/html; charset=utf-8", true}, {"application/JSON", true},
        {"image/png", true},           {"image/webp", false},             {"video/mp4", true},
        {"audio/mpeg", true},          {"application/pdf", false},        {"application/zip", false},
        {"application/octet-stream", false},
    };
    for (const auto& [type, displayable] : cases)
        EXPECT_EQ(isDisplayableContentType(type), displayable) << type.value_or("(none)");
}

TEST(BrowserRules, ViewableExtensions)
{
    // An empty extension and pdf in either case count as viewable; webp is refused here as it is
    // as a content type.
    for (auto e : {"", "pdf", "PDF", "html", "php", "png", "khtml"})
        EXPECT_TRUE(isViewableExtension(e)) << e;
    for (auto e : {"zip", "docx", "exe", "webp"})
        EXPECT_FALSE(isViewableExtension(e)) << e;
}

TEST(ExamTabDetection, StartsOnceEndsOnceOnlyForQuizLinks)
{
    using Step = ExamTabDetection::Step;
    ExamTabDetection d;
    // With 1 as the second argument an attempt address gives no step, and neither does a quiz view
    // page.
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/attempt.php?attempt=5", 1), Step::none);
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/view.php?id=1", 3), Step::none);
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/attempt.php?attempt=5", 3), Step::startExam);
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/attempt.php?attempt=5&page=1", 3), Step::none);
    // The first review page ends the exam; after that neither another review nor a new attempt
    // changes anything.
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/review.php?attempt=5", 3), Step::endExam);
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/review.php?attempt=5", 3), Step::none);
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/attempt.php?attempt=6", 3), Step::none);
    // reset() lets the next attempt address start an exam again.
    d.reset();
    EXPECT_EQ(d.navigated("http://lms/mod/quiz/attempt.php?attempt=6", 3), Step::startExam);
}

// accepted resolves the chosen path and takes it only when it matches one of the session's own
// file addresses.
TEST(UploadRule, OnlyTheSessionsOwnFiles)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "exam");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    std::ofstream(dir.path() / "exam" / "answers.pdf") << "mine";
    std::ofstream(dir.path() / "elsewhere" / "answers.pdf") << "someone else's";
    // The link points at the session's file, so it resolves to an accepted path.
    std::filesystem::create_symlink(dir.path() / "exam" / "answers.pdf", dir.path() / "link.pdf");
    const std::vector<Url> files = {Url::file(dir.path() / "exam" / "answers.pdf")};

    // A match yields the path itself, so the result compares equal to it.
    EXPECT_EQ(UploadRule::accepted(dir.path() / "exam" / "answers.pdf", files), dir.path() / "exam" / "answers.pdf");
    // The ".." detour resolves back to the exam file, and a same-named file in another folder, the
    // folder itself or an empty file list are refused.
    EXPECT_TRUE(UploadRule::accepted(dir.path() / "elsewhere" / ".." / "exam" / "answers.pdf", files));
    EXPECT_TRUE(UploadRule::accepted(dir.path() / "link.pdf", files));
    EXPECT_FALSE(UploadRule::accepted(dir.path() / "elsewhere" / "answers.pdf", files));
    EXPECT_FALSE(UploadRule::accepted(dir.path() / "exam", files));
    EXPECT_FALSE(UploadRule::accepted(dir.path() / "exam" / "answers.pdf", {}));
}

TEST(PageBridge, ExamModeChannelsOnlyFromTheExamPage)
{
    using Route = PageBridge::Route;
    // Each of these four channels goes to exam mode only when the second argument is true and is
    // refused otherwise.
    for (auto name : {"studentAnswers", "startRecording", "stopRecording", "fileUpload"}) {
        EXPECT_EQ(PageBridge::route(name, true), Route::examMode) << name;
        EXPECT_EQ(PageBridge::route(name, false), Route::refused) << name;
    }
    // Hover messages need no exam page, and an unknown name is reported as unknown even from the
    // exam page.
    EXPECT_EQ(PageBridge::route("newUrlDetected", false), Route::hover);
    EXPECT_EQ(PageBridge::route("somethingElse", true), Route::unknown);
}

TEST(PageBridge, HoverMessages)
{
    auto over = PageBridge::hover(nlohmann::json{{"url", "http://a/"}, {"method", "mouseOver"}});
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->over);
    EXPECT_EQ(over->url, "http://a/");
    auto leave = PageBridge::hover(nlohmann::json{{"url", "http://a/"}, {"method", "mouseLeave"}});
    ASSERT_TRUE(leave);
    EXPECT_FALSE(leave->over);
    // A hover message needs a string url and a method: mouseOver sets over, mouseLeave clears it,
    // and a missing method, a number url or an array gives nothing.
    EXPECT_FALSE(PageBridge::hover(nlohmann::json{{"url", "http://a/"}}));
    EXPECT_FALSE(PageBridge::hover(nlohmann::json{{"url", 3}, {"method", "mouseOver"}}));
    EXPECT_FALSE(PageBridge::hover(nlohmann::json::array({"url", "method"})));
}

TEST(EngineSwitches, RemoteDebuggingSwitchesAreRemoved)
{
    // Both the "=value" form and a value given as the next word are removed; the other switches
    // keep their order with single spaces.
    EXPECT_EQ(EngineSwitches::withoutRemoteDebugging("--no-sandbox --remote-debugging-port=9222 --disable-gpu"),
              "--no-sandbox --disable-gpu");
    EXPECT_EQ(EngineSwitches::withoutRemoteDebugging("--remote-debugging-pipe --remote-debugging-address=0.0.0.0"), "");
    EXPECT_EQ(EngineSwitches::withoutRemoteDebugging("--remote-debugging-port 9222 --disable-gpu"), "--disable-gpu");
    EXPECT_EQ(EngineSwitches::withoutRemoteDebugging("--no-sandbox --disable-gpu"), "--no-sandbox --disable-gpu");

    ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", "9222", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --remote-debugging-port=9000", 1);
    // The first call unsets the debugging variable and strips the switch from the flags variable,
    // returning true; a second call finds nothing left to change and returns false.
    EXPECT_TRUE(EngineSwitches::scrubEnvironment());
    EXPECT_EQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), nullptr);
    EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--no-sandbox");
    EXPECT_FALSE(EngineSwitches::scrubEnvironment());
}

TEST(BrowserRules, FileAddressesInsideTheOwnFolderOnly)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "res");
    std::ofstream(dir.path() / "res" / "403.html") << "x";
    // res/up links back to the parent, so a path through it resolves outside res.
    std::filesystem::create_symlink(dir.path(), dir.path() / "res" / "up");
    const auto folder = dir.path() / "res";
    EXPECT_TRUE(isInsideFolder(Url::file(folder / "403.html"), folder));
    EXPECT_TRUE(isInsideFolder(Url::file(folder / "missing.html"), folder));
    // res2 shares the folder's name as a prefix but is a sibling, so the check must compare whole
    // path parts.
    EXPECT_FALSE(isInsideFolder(Url::file(dir.path() / "res2" / "x.html"), folder));
    EXPECT_FALSE(isInsideFolder(*Url::parse("file://" + folder.string() + "/../x"), folder));
    // Plain or percent-encoded "..", a symlink leading out, an encoded NUL, a host other than the
    // local one and non-file schemes are all refused.
    EXPECT_FALSE(isInsideFolder(*Url::parse("file://" + folder.string() + "/%2E%2E/x"), folder));
    EXPECT_FALSE(isInsideFolder(Url::file(folder / "up" / "secret"), folder));
    EXPECT_FALSE(isInsideFolder(*Url::parse("file://" + folder.string() + "/a%00b"), folder));
    EXPECT_FALSE(isInsideFolder(*Url::parse("file://otherhost" + folder.string() + "/403.html"), folder));
    EXPECT_FALSE(isInsideFolder(*Url::parse("http://127.0.0.1" + folder.string() + "/403.html"), folder));
}

} // namespace
} // namespace veyla::browser
