// Launch links on real windows: an invitation fills and locks the login, a quiz link opens
// the screen its exam window calls for.
#include "ClientFixture.h"

#include "kit/Button.h"
#include "screens/ChecksPlaceholderVC.h"
#include "screens/GoodLuckExamVC.h"
#include "screens/LoginVC.h"
#include "screens/LoginView.h"
#include "screens/SystemErrorVC.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>

using namespace veyla;
using namespace veyla::desktop;

namespace {

class Links : public test::ClientFixture {
protected:
    // The link is "veyla:Q@Q" followed by the fields joined with "-Q@Q", so the first two give
    // "veyla:Q@Q5C07E2B1D49A0F3E8B6D21F-Q@Q41". The fourth and fifth fields are local times this
    // many minutes from now.
    static std::string quizLink(int startMinutesFromNow, int endMinutesFromNow)
    {
        const auto at = [](int minutes) {
            return QDateTime::currentDateTime().addSecs(minutes * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
        };
        const std::vector<std::string> fields = {"5C07E2B1D49A0F3E8B6D21F", "41", "Ann Lee", at(startMinutesFromNow), at(endMinutesFromNow),
                                                 "60", "https://moodle.example/mod/quiz/attempt.php?cmid=7", "Trial Class: Quiz",
                                                 "x", "", "1"};
        std::string link = "veyla:Q@Q";
        for (std::size_t i = 0; i < fields.size(); ++i)
            link += (i ? "-Q@Q" : "") + fields[i];
        return link;
    }
};

TEST_F(Links, InvitationFillsAndLocksTheLogin)
{
    // The link's name carries %20, and the field must show it decoded as "Ann Lee".
    startClient({"veyla:!sprnt!-Q@Q5C07E2B1D49A0F3E8B6D21F/Ann%20Lee"});
    auto* login = waitForScreen<LoginVC>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->identifier, "login");
    auto* view = login->loginView;
    EXPECT_EQ(view->textFieldUserName->text(), "5C07E2B1D49A0F3E8B6D21F");
    EXPECT_EQ(view->textFieldEventName->text(), "Ann Lee");
    // Both fields are read-only, so the student cannot change the invited values.
    EXPECT_TRUE(view->textFieldUserName->isReadOnly());
    EXPECT_TRUE(view->textFieldEventName->isReadOnly());
    EXPECT_TRUE(client->response().isInvited);
    screenshot("invited");
    QTest::mouseClick(view->buttonLogin, Qt::LeftButton);
    EXPECT_NE(waitForScreen<ChecksPlaceholderVC>(), nullptr) << "the login works without typing";
}

TEST_F(Links, QuizLinkOpensTheScreenOfItsExamWindow)
{
    // Start and end are minutes from now, so the expired case ran from 120 to 60 minutes ago.
    struct Case {
        const char* name;
        int start, end;
        const char* title; // empty: the good-luck screen
    } cases[] = {
        {"expired", -120, -60, "This exam session has expired."},
        {"not-started", 60, 120, "This exam session has not started yet."},
        {"started", -10, 50, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case drops the previous client, so every link opens in a fresh one.
        client.reset();
        startClient({quizLink(c.start, c.end)});
        // A non-empty title means an error screen is expected; an empty one means the good-luck
        // screen.
        if (*c.title) {
            auto* error = waitForScreen<SystemErrorVC>();
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->labelTitle->text(), c.title);
            EXPECT_EQ(error->labelMessage->text(), "Please close the Veyla program");
        } else {
            auto* goodLuck = waitForScreen<GoodLuckExamVC>();
            ASSERT_NE(goodLuck, nullptr);
            EXPECT_EQ(client->response().eventType, 3);
            screenshot(std::string(c.name) + "-before");
            QTest::mouseClick(goodLuck->continueButton, Qt::LeftButton);
            // The button hides after the first press, so a second press cannot happen.
            EXPECT_FALSE(goodLuck->continueButton->isVisible()) << "a second press is not possible";
            EXPECT_NE(waitForScreen<ChecksPlaceholderVC>(), nullptr);
            // The one press leads to exactly one team url request.
            EXPECT_EQ(server->requests("mod_api/get_team_url_new/").size(), 1u);
        }
        screenshot(c.name);
    }
}

} // namespace
