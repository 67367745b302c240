/*
 * Table tests for NavigationPolicy. For each request it chooses to allow, deny, cancel, open in a
 * tab or download, based on the current exam event's address and allowed site list, the navigation
 * kind, the frame and the page making the request. A fixture sets up an exam on one host, allowed
 * entries on a second host and nothing on a third, plus a temporary resource folder. Further tests
 * cover log lines, the helpers for loads, new tabs, typed addresses and downloads, and a policy
 * with no event.
 */
#include "browser/NavigationPolicy.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace veyla::browser {
namespace {

using Kind = NavigationPolicy::Kind;
using Verdict = NavigationPolicy::Verdict;

// Exam on 127.0.0.1, one whole site on 127.0.0.2 below /docs, nothing on 127.0.0.3.
struct PolicyFixture : ::testing::Test {
    test::TempDir dir;
    // The resource folder passed to the policy; file addresses are allowed only inside it.
    std::filesystem::path pages = dir.path() / "resources";
    // allowed_w holds the entries as a quoted list in text; the starred entry covers every path
    // under /docs, the other only /only.
    Response::ClosetEvent event{Json{{"url", "http://127.0.0.1:8000/quiz/start.php"},
                                     {"allowed_w", "['127.0.0.2:8000/docs*', '127.0.0.2:8000/only']"}}};
    // The policy reaches the event through a callback that hands out the fixture's member,
    // declared above so it exists before the policy is built.
    NavigationPolicy policy{{[this] { return &event; }, {pages}}};

    // Puts a 403 page inside the resource folder and secret.txt one level above, outside it.
    void SetUp() override
    {
        std::filesystem::create_directories(pages / "exam");
        std::ofstream(pages / "403.html") << "denied";
        std::ofstream(dir.path() / "secret.txt") << "secret";
    }
    // By default the request is a main-frame load made from the exam's start page.
    NavigationPolicy::Decision decide(const std::string& address, Kind kind, bool mainFrame = true,
                                      std::optional<std::string> page = std::string("http://127.0.0.1:8000/quiz/start.php"))
    {
        return policy.decide({address, kind, mainFrame, page});
    }
};

TEST_F(PolicyFixture, NavigationTable)
{
    const std::string local = "file://" + (pages / "403.html").string();
    const std::string outside = "file://" + (dir.path() / "secret.txt").string();
    const std::string climbing = "file://" + pages.string() + "/../secret.txt";
    struct Case {
        std::string address;
        Kind kind;
        bool mainFrame;
        Verdict expected;
    };
    const Case cases[] = {
        // the exam host and the allowed site entries
        {"http://127.0.0.1:8000/anything", Kind::formSubmitted, true, Verdict::allow},
        {"http://127.0.0.2:8000/docs/a.html", Kind::reload, true, Verdict::allow},
        {"http://127.0.0.2:8000/only", Kind::backForward, true, Verdict::allow},
        {"http://127.0.0.2:8000/other", Kind::formSubmitted, true, Verdict::deny},
        {"http://127.0.0.3:8000/", Kind::typed, true, Verdict::deny},
        // script navigation of the main frame now follows the allow rule
        {"http://127.0.0.3:8000/", Kind::other, true, Verdict::deny},
        {"http://127.0.0.2:8000/docs/", Kind::other, true, Verdict::allow},
        // a stylesheet of a host without entry, requested from a page; typed it is denied
        {"http://127.0.0.3:8000/site.css", Kind::other, true, Verdict::allow},
        {"http://127.0.0.3:8000/site.css", Kind::typed, true, Verdict::deny},
        // server redirects stay allowed
        {"http://127.0.0.3:8000/", Kind::redirect, true, Verdict::allow},
        // clicked links open tabs (checked when the tab loads) or download
        {"http://127.0.0.3:8000/page.html", Kind::linkClicked, true, Verdict::openInTab},
        {"http://127.0.0.1:8000/notes.PDF", Kind::linkClicked, true, Verdict::openInTab},
        {"http://127.0.0.1:8000/files/sheet.zip", Kind::linkClicked, true, Verdict::download},
        {"http://127.0.0.3:8000/files/sheet.zip", Kind::linkClicked, true, Verdict::deny},
        // frames: their own loads are the page's choice, a click inside follows the rule
        {"http://127.0.0.3:8000/frame.html", Kind::other, false, Verdict::allow},
        {"http://127.0.0.3:8000/frame.html", Kind::linkClicked, false, Verdict::deny},
        {"about:blank", Kind::other, false, Verdict::allow},
        {"about:blank", Kind::typed, true, Verdict::cancel},
        // file: only inside the client's own pages
        {local, Kind::typed, true, Verdict::allow},
        {outside, Kind::typed, true, Verdict::deny},
        {outside, Kind::other, true, Verdict::deny},
        {climbing, Kind::typed, true, Verdict::deny},
        {"file:///etc/", Kind::typed, true, Verdict::deny},
        // inline content only inside a page
        {"data:text/html,hello", Kind::other, true, Verdict::cancel},
        {"data:text/html,hello", Kind::other, false, Verdict::allow},
        {"blob:http://127.0.0.1:8000/1234", Kind::other, true, Verdict::cancel},
        {"blob:http://127.0.0.1:8000/1234", Kind::other, false, Verdict::allow},
        // schemes the browser does not know never reach the desktop's opener
        {"javascript:alert(1)", Kind::linkClicked, true, Verdict::cancel},
        {"mailto:teacher@example.com", Kind::linkClicked, true, Verdict::cancel},
        {"veyla://service?%7B%22isRecording%22:false%7D", Kind::linkClicked, true, Verdict::cancel},
        {"ssh://127.0.0.1", Kind::other, false, Verdict::cancel},
        {"view-source:http://127.0.0.1:8000/", Kind::typed, true, Verdict::cancel},
        {"chrome://settings", Kind::typed, true, Verdict::cancel},
        {"about:config", Kind::typed, true, Verdict::cancel},
        // text the engine would not hand over stays refused
        {"http://127.0.0.1:8000/a b", Kind::typed, true, Verdict::cancel},
    };
    // Each failure message names the address and the kind's number so the failing row can be
    // found.
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.address, c.kind, c.mainFrame).verdict, c.expected) << c.address << " kind " << int(c.kind);
}

TEST_F(PolicyFixture, DenialWritesTheLogLineAndRedirectsAreLogged)
{
    // A denial logs the quoted address, an allowed redirect is logged too, and a cancelled mailto
    // click still leaves a log line.
    EXPECT_EQ(decide("http://127.0.0.3:8000/x", Kind::other).log, "Permission not allowed for url `http://127.0.0.3:8000/x`");
    EXPECT_EQ(decide("http://127.0.0.3:8000/x", Kind::redirect).log, "Redirected to http://127.0.0.3:8000/x");
    EXPECT_FALSE(decide("mailto:a@b.c", Kind::linkClicked).log.empty());
}

TEST_F(PolicyFixture, LoadsNewWindowsAndTypedAddresses)
{
    // decideLoad judges a whole load without a kind: the exam host passes, while other hosts,
    // mailto and files outside the folder are denied rather than cancelled.
    EXPECT_EQ(policy.decideLoad("http://127.0.0.1:8000/quiz/attempt.php?attempt=1").verdict, Verdict::allow);
    EXPECT_EQ(policy.decideLoad("http://127.0.0.3:8000/").verdict, Verdict::deny);
    EXPECT_EQ(policy.decideLoad("mailto:a@b.c").verdict, Verdict::deny);
    EXPECT_EQ(policy.decideLoad("file://" + (dir.path() / "secret.txt").string()).verdict, Verdict::deny);

    // Only http and https addresses open a tab, the scheme in any case; script, mailto and about
    // addresses do not, even when they contain an http address.
    EXPECT_TRUE(policy.opensTab("http://127.0.0.3:8000/new.html"));
    EXPECT_TRUE(policy.opensTab("HTTPS://127.0.0.3/"));
    EXPECT_FALSE(policy.opensTab("javascript:open('http://127.0.0.1/')"));
    EXPECT_FALSE(policy.opensTab("mailto:x@http://y"));
    EXPECT_FALSE(policy.opensTab("about:blank"));

    // Typed addresses follow the allowed entries, and inline data is refused.
    EXPECT_TRUE(policy.allowsTyped(*Url::parse("http://127.0.0.2:8000/docs/x")));
    EXPECT_FALSE(policy.allowsTyped(*Url::parse("http://127.0.0.2:8000/other")));
    EXPECT_FALSE(policy.allowsTyped(*Url::parse("data:text/plain,x")));

    // Downloads are allowed from the exam host but not from a host without an entry.
    EXPECT_TRUE(policy.allowsDownload(*Url::parse("http://127.0.0.1:8000/a.zip"), std::nullopt));
    EXPECT_FALSE(policy.allowsDownload(*Url::parse("http://127.0.0.3:8000/a.zip"), std::nullopt));
}

// Without an event the callback gives nullptr. Every web address is then denied, and only files in
// the resource folder load, even 403.html, which this test never creates.
TEST(NavigationPolicyWithoutEvent, OnlyTheClientsOwnPages)
{
    test::TempDir dir;
    NavigationPolicy policy{{[] { return nullptr; }, {dir.path()}}};
    EXPECT_EQ(policy.decide({"http://127.0.0.1/", Kind::typed, true, std::nullopt}).verdict, Verdict::deny);
    EXPECT_EQ(policy.decideLoad("file://" + (dir.path() / "403.html").string()).verdict, Verdict::allow);
}

} // namespace
} // namespace veyla::browser
