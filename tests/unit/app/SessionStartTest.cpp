/*
 * Tests the rules around starting an exam session. StartGuard decides whether a new session may
 * start, NewVersion reads the server's release answer, and SessionReset clears the previous
 * session. Small fakes stand in for exam progress, the resettable exam and the camera flag. Each
 * test sets exactly the state it needs and then reads back what the code under test did to those
 * objects.
 */
#include "app/NewVersion.h"
#include "app/SessionReset.h"
#include "app/StartGuard.h"

#include "TempDir.h"
#include "model/Response.h"
#include "storage/GlobalConstants.h"
#include "storage/LocalStore.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

// Reports the running, ended and sent values each row sets, so every combination can be fed to
// StartGuard::check.
struct FakeExam final : ExamProgress {
    bool running = false, ended = false, sent = false;
    bool isRunning() const override { return running; }
    bool hasEnded() const override { return ended; }
    bool isEverythingSent() const override { return sent; }
};

// Counts reset calls so the session reset can be required to reset the exam exactly once.
struct FakeExamReset final : ExamResettable {
    int resets = 0;
    void reset() override { ++resets; }
};

// canOn starts true, so a false after the reset proves that setCanOn(false) was called.
struct FakeCamera final : SessionReset::CameraFlag {
    std::optional<bool> canOn = true;
    void setCanOn(bool value) override { canOn = value; }
};

} // namespace

TEST(StartGuard, LetsASessionStartOnlyWhenNothingIsPending)
{
    // error is the text of the refusal, or nullopt when the session may start. An exam that has
    // not ended but is running is refused whatever was sent. An ended exam is refused only while
    // its files are unsent.
    struct Case {
        bool running, ended, sent;
        std::optional<std::string> error;
    } cases[] = {
        {false, false, false, std::nullopt},
        {false, false, true, std::nullopt},
        {true, false, false, StartGuard::examRunning},
        {true, false, true, StartGuard::examRunning},
        {false, true, true, std::nullopt},
        {false, true, false, StartGuard::unsentFiles},
        // Ending wins over a stale running mark: the files decide.
        {true, true, true, std::nullopt},
        {true, true, false, StartGuard::unsentFiles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.running << c.ended << c.sent);
        FakeExam exam;
        exam.running = c.running;
        exam.ended = c.ended;
        exam.sent = c.sent;
        auto error = StartGuard::check(exam);
        // Compares the refusal's message rather than the error object, so only the text and its
        // presence matter.
        EXPECT_EQ(error ? std::optional<std::string>(error->what()) : std::nullopt, c.error);
    }
    // Pins the exact wording of both refusal constants, so changing either one fails here.
    EXPECT_STREQ(StartGuard::unsentFiles, "This app needs to send the exam files before launching another exam!");
    EXPECT_STREQ(StartGuard::examRunning,
                 "The exam is already running. Please end the exam properly if you want to launch another session.");
}

TEST(NewVersion, OnlyAHigherVersionWithALinkNamesARelease)
{
    // version is the release number fromAnswer should yield, or nullopt. The number may be a JSON
    // integer or a numeric string with an optional plus sign. 3 and 12 pass while 2 does not, so
    // only a higher version counts. A non-empty string link is required. Non-object answers, null,
    // booleans and strings like 3a give nothing.
    struct Case {
        std::string answer;
        std::optional<std::int64_t> version;
    } cases[] = {
        {R"({"version": 3, "link": "https://dl.example/v3"})", 3},
        {R"({"version": "3", "link": "https://dl.example/v3"})", 3},
        {R"({"version": "+12", "link": "https://dl.example/v12"})", 12},
        {R"({"version": "+12", "link": ""})", std::nullopt},
        {R"({"version": "2", "link": "https://dl.example/v2"})", std::nullopt},
        {R"({"version": 2, "link": "https://dl.example/v2"})", std::nullopt},
        {R"({"version": 3})", std::nullopt},
        {R"({"version": 3, "link": 5})", std::nullopt},
        {R"({"version": "3a", "link": "x"})", std::nullopt},
        {R"({"version": null, "link": "x"})", std::nullopt},
        {R"({"version": true, "link": "x"})", std::nullopt},
        {R"([{"version": 3, "link": "x"}])", std::nullopt},
        {R"("version 3")", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto release = NewVersion::fromAnswer(Json::parse(c.answer));
        EXPECT_EQ(release ? std::optional<std::int64_t>(release->version) : std::nullopt, c.version);
    }
    // Checks that the link is carried through unchanged, not just the version.
    auto release = NewVersion::fromAnswer(Json::parse(R"({"version": 3, "link": "https://dl.example/v3"})"));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->link, "https://dl.example/v3");
}

TEST(SessionReset, ClearsThePreviousSessionButKeepsTheStudentsFiles)
{
    // Everything lives in a temporary directory, so the reset's writes can be read back later by a
    // second LocalStore opened on the same folder.
    test::TempDir dir;
    LocalStore store(dir / "config");
    GlobalConstants constants({dir / "tmp", dir / "home", dir / "home/Documents"});
    FakeExamReset exam;
    Response response(nullptr, &exam);
    FakeCamera camera;

    // Fills every piece of session state the reset should clear, plus a user file list that it
    // must leave alone.
    ASSERT_TRUE(store.set("EV1", LocalStore::Key::eventCode));
    ASSERT_TRUE(store.set("Anna", LocalStore::Key::eventUserName));
    constants.setDocumentOpenedAt(std::chrono::system_clock::now());
    response.eventType = 3;
    response.isInvited = true;
    response._event = std::make_shared<Response::Event>(Response::Event::fromQuizLink({"EV1", "4", "Anna", "60", "https://q.example/a?id=1", "Quiz", "", "s"}));
    response.userFiles.push_back(Url::file(dir / "notes.docx"));
    response.userDocuments = {"notes"};
    response.studentEnteredId = "12345";
    response.faceImage = Image(4, 4, CV_8UC3);

    // run is called on a temporary object. The effects are read from the store, constants,
    // response and camera passed in.
    SessionReset(store, constants, response, &camera).run();

    EXPECT_EQ(store.value(LocalStore::Key::eventCode), std::nullopt);
    // The user name survives the reset while the event code is removed.
    EXPECT_EQ(store.value(LocalStore::Key::eventUserName), "Anna");
    EXPECT_EQ(LocalStore(dir / "config").value(LocalStore::Key::eventCode), std::nullopt); // written through
    EXPECT_EQ(camera.canOn, false);
    EXPECT_FALSE(constants.documentOpenedAt());
    // eventType goes back to 1 from the 3 set above.
    EXPECT_EQ(response.eventType, 1);
    EXPECT_FALSE(response.isInvited);
    EXPECT_FALSE(response.hasEvent());
    EXPECT_TRUE(response.userDocuments.empty());
    EXPECT_FALSE(response.studentEnteredId);
    EXPECT_FALSE(response.faceImage);
    // The single user file added before the reset is still there.
    EXPECT_EQ(response.userFiles.size(), 1u);
    EXPECT_EQ(exam.resets, 1);
}
