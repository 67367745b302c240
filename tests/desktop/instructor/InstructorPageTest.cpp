// The dev server's instructor page as Chromium shows it, after the client's HTTP layer has sent
// a student's pictures, report and chat: the student, thumbnails that load, the report's rows,
// and markup from the student and the report shown as text (screenshot kept).
#include "BrokerProcess.h"
#include "DevServer.h"
#include "HelperProcess.h"
#include "ManualLoop.h"
#include "OwnDisplayMain.h"
#include "QtWait.h"
#include "TempDir.h"

#include "model/Response.h"
#include "network/Network.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace veyla;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The event code the student logs in with; the second test also builds the student's broker topic
// from it as "<trial>/<studentCode>".
const std::string trial = "5C07E2B1D49A0F3E8B6D21F";
// A student name that carries tags and a script. The page must show it character for character as
// the h3's text, and window.__hacked must stay undefined, so neither the tags nor the script may
// become elements or run.
const std::string name = "<b>Ann</b> Lee<script>window.__hacked = 1</script>";
// An image tag whose error handler would set window.__hacked to 2. It goes into the report's last
// cell and must come back as that cell's text, with no img element in the table.
const std::string markupCell = "<img src=x onerror=\"window.__hacked = 2\">";

// Finds a face picture under VEYLA_TESTDATA when that is set, and otherwise under the source
// tree's tests/data. The file must exist for its upload to succeed.
fs::path testPicture(const char* file)
{
    const char* data = std::getenv("VEYLA_TESTDATA");
    return fs::path(data ? data : VEYLA_SOURCE_DIR "/tests/data") / "faces" / file;
}

// One student's exam evidence, through the client's own Network against the real server.
struct ExamEvidence {
    test::DevServer server;
    test::ManualLoop loop;
    // Holds the event that the login stores. It is declared before network, so it is built before
    // the Network that is given it and destroyed after it.
    Response session;
    std::unique_ptr<Network> network;

    explicit ExamEvidence(test::DevServerOptions serverOptions = {}) : server(std::move(serverOptions))
    {
        Network::Options options;
        options.serverAddress = server.baseUrl();
        options.reachable = [] { return true; };
        network = std::make_unique<Network>(loop, session, options);
        // Logs in with the trial code and the marked-up name. On success, the event built from the
        // answer goes into session, and the uploads below depend on it. On failure, session stays
        // without an event and each test's ASSERT on hasEvent stops it.
        const auto joined = send(Router::Login{trial, name});
        if (joined.isSuccess())
            session._event = std::make_shared<Response::Event>(*joined.value, trial, name);
    }
    // Destroys the network first, while the loop, session and server it was built from still
    // exist.
    ~ExamEvidence() { network.reset(); }

    // Turns the callback into a return value: it runs the manual loop until the answer has
    // arrived. If the wait runs out, the EXPECT fails and a "no answer" failure is returned, so
    // the caller's isSuccess check fails instead of the test hanging.
    Network::Answer send(const Router::Endpoint& endpoint)
    {
        std::optional<Network::Answer> answer;
        network->send(network->request(endpoint), [&](const Network::Answer& a) { answer = a; });
        EXPECT_TRUE(loop.waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(Network::Answer::failure("no answer"));
    }
};

struct Browser {
    QWebEngineView view;
    int loads = 0; // finished loads, the redirect after a sent form included
    // Whether the most recent finished load succeeded; it is read together with loads.
    bool lastLoadOk = false;

    Browser()
    {
        QObject::connect(&view, &QWebEngineView::loadFinished, [this](bool ok) {
            lastLoadOk = ok;
            ++loads;
        });
        view.resize(1200, 1250);
        view.show();
    }
    // Remembers the count before the request and waits for it to rise, so a load that finished
    // earlier cannot satisfy the wait. It returns true only when the new load finishes within 15 s
    // and succeeds.
    bool load(const std::string& url)
    {
        const int before = loads;
        view.load(QUrl(QString::fromStdString(url)));
        return test::processUntil([&] { return loads > before; }) && lastLoadOk;
    }
    // Wraps the script in JSON.stringify so every result comes back as one string, then parses it.
    // For example, "document.querySelectorAll('table.report img').length" yields "0", which parses
    // to 0. A missing result parses as null, and text that cannot be parsed gives a discarded
    // value rather than an exception.
    Json run(const std::string& script)
    {
        std::optional<QString> result;
        view.page()->runJavaScript(QString::fromStdString("JSON.stringify(" + script + ")"), [&](const QVariant& v) { result = v.toString(); });
        EXPECT_TRUE(test::processUntil([&] { return result.has_value(); }));
        return Json::parse(result.value_or("null").toStdString(), nullptr, false);
    }
};

TEST(InstructorPage, ShowsTheStudentsPicturesReportAndChatAsSent)
{
    ExamEvidence exam;
    ASSERT_TRUE(exam.session.hasEvent());
    using Upload = Router::Notification::Upload;
    ASSERT_TRUE(exam.send(Upload{Upload::face{testPicture("london_001_neutral.jpg"), false, true}}).isSuccess());
    // The second picture, sent as a screenshot labelled "xterm", gives the page its second
    // thumbnail and its "Program" episode.
    ASSERT_TRUE(exam.send(Upload{Upload::screenShot{"xterm", testPicture("london_004_neutral.jpg")}}).isSuccess());
    // A header and two rows. The last row's Description is the markup cell, so the page has to
    // split the CSV into six cells per row and show each cell as text.
    const std::string report = "Cheating type,Cheating attempt,Start Time,End Time,Duration (minutes),Description\n"
                               "Visual,Cheating attempt 1,10:4:2,10:4:9,0:7,Multiple faces detected\n"
                               "Program,Cheating attempt 1,10:5:0,10:5:3,0:3," + markupCell;
    ASSERT_TRUE(exam.send(Upload{Upload::single{report, "report.csv"}}).isSuccess());
    ASSERT_TRUE(exam.send(Router::Chat{Router::Chat::sendPrivateChat{"<i>May I use a calculator?</i>"}}).isSuccess());

    Browser browser;
    ASSERT_TRUE(browser.load(exam.server.url("instructor/")));

    // One h3 means one student. Its textContent equals the raw name only if the tags were shown as
    // text.
    EXPECT_EQ(browser.run("[...document.querySelectorAll('h3.name')].map(h => h.textContent)"), Json::array({name}));
    // Thumbnails of both pictures, decoded by the engine.
    const std::string thumbnails = "[...document.querySelectorAll('img.thumbnail')].map(i => i.complete ? i.naturalWidth : -1)";
    // Re-runs the script until both images are complete with a positive natural width. -1 marks an
    // image that is still loading, and a broken image finishes with width 0, so either case keeps
    // the wait going for up to 15 s; on failure the last widths are printed.
    EXPECT_TRUE(test::processUntil([&] {
        const auto widths = browser.run(thumbnails);
        return widths.is_array() && widths.size() == 2 && widths[0].get<int>() > 0 && widths[1].get<int>() > 0;
    })) << browser.run(thumbnails).dump();
    EXPECT_EQ(browser.run("[...document.querySelectorAll('figure.episode figcaption strong')].map(s => s.textContent)"),
              Json::array({"Face", "Program"}));

    // The report's rows as cells, the markup in a cell as its text.
    EXPECT_EQ(browser.run("[...document.querySelectorAll('table.report tr')].map(r => [...r.cells].map(c => c.textContent))"),
              Json::array({Json::array({"Cheating type", "Cheating attempt", "Start Time", "End Time", "Duration (minutes)", "Description"}),
                           Json::array({"Visual", "Cheating attempt 1", "10:4:2", "10:4:9", "0:7", "Multiple faces detected"}),
                           Json::array({"Program", "Cheating attempt 1", "10:5:0", "10:5:3", "0:3", markupCell})}));
    // No img element was made from the report cell.
    EXPECT_EQ(browser.run("document.querySelectorAll('table.report img').length"), 0);
    EXPECT_EQ(browser.run("[...document.querySelectorAll('.message')].map(m => m.textContent)"),
              Json::array({"<i>May I use a calculator?</i>"}));
    // None of the tags in the name or the chat message became elements.
    EXPECT_EQ(browser.run("document.querySelectorAll('script, i, b').length"), 0);
    EXPECT_EQ(browser.run("String(window.__hacked)"), "undefined");

    // Opened for the screenshot: the command for a private message.
    browser.run("document.querySelectorAll('article.student details').forEach(d => d.open = true)");
    // Lets 300 ms of events run so the opened details are laid out before the grab. processUntil's
    // result is ignored because the condition becomes true only through time passing.
    QElapsedTimer settle;
    settle.start();
    test::processUntil([&] { return settle.elapsed() > 300; });
    EXPECT_TRUE(browser.view.grab().save(QString::fromStdString((test::desktopArtifacts() / "instructor-page.png").string())));
}

TEST(InstructorPage, APrivateMessageTypedInThePageReachesTheStudentsTopic)
{
    test::TempDir tmp;
    const auto certs = tmp / "certs";
    ASSERT_TRUE(test::BrokerProcess::makeCertificates(certs));
    test::BrokerProcess broker(tmp.path(), certs);
    broker.start();
    const std::string identity = (tmp / "instructor.pem").string();
    // Turns the certificate bundle into one PEM file with an unencrypted key (-nodes). The dev
    // server uses it as its broker identity, and mosquitto_sub uses it as both its cert and its
    // key. openssl must exit with 0.
    ASSERT_EQ(test::HelperProcess::run({"/usr/bin/openssl", "pkcs12", "-in", (certs / "Certificate.p12").string(), "-nodes", "-passin",
                                        "pass:vy", "-out", identity}),
              0);

    test::DevServerOptions options;
    // Points the dev server at the local broker, using the test CA and that identity.
    options.args = {"--broker", "127.0.0.1:" + std::to_string(broker.port()), "--broker-cafile", (certs / "ca.pem").string(),
                    "--broker-identity", identity};
    ExamEvidence exam(options);
    ASSERT_TRUE(exam.session.hasEvent());
    // The student's own topic: the trial code, a slash, then the student code from the login.
    const std::string topic = trial + "/" + std::to_string(exam.session.event().studentCode);
    // The student's side of the broker: one message on the student's own topic.
    test::HelperProcess student({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "--cafile",
                                 (certs / "ca.pem").string(), "--cert", identity, "--key", identity, "-t", topic, "-C", "1", "-W", "30"},
                                {}, tmp / "received.txt");
    // Waits until the broker has logged the subscription; otherwise the message could be published
    // before the subscriber listens and never reach it.
    ASSERT_TRUE(broker.waitForLog("Received SUBSCRIBE"));

    Browser browser;
    ASSERT_TRUE(browser.load(exam.server.url("instructor/")));
    // Typed into the student's message field; Return sends it.
    browser.view.activateWindow();
    // The window is activated and the view focused so key events go to this page.
    browser.view.setFocus();
    browser.run("document.querySelector('article.student form.send input[name=text]').focus()");
    // Typing starts only once the text field is the page's active element.
    ASSERT_TRUE(test::processUntil([&] { return browser.run("document.activeElement.name") == "text"; }));
    // Sending the form and the redirect that follows both raise loads above this count, which is
    // how the send is detected.
    const int loaded = browser.loads;
    // Tags and an ampersand that must arrive unchanged in the broker message and be shown as text
    // in the chat.
    const QString text = "Look at the <b>camera</b> & smile";
    // The renderer's input widget comes in its own time; keys sent before it are lost, so the
    // text is typed again should none of it have arrived.
    test::processUntil([&] { return browser.view.focusProxy() != nullptr; }, 5000);
    // Keys go to the renderer's focus proxy when it has one, and to the view itself otherwise.
    QWidget* input = browser.view.focusProxy() ? browser.view.focusProxy() : &browser.view;
    QTest::keyClicks(input, text);
    // Up to two retries. Each one waits up to 5 s for any text in the field, then focuses the
    // field again and types the text again.
    for (int again = 0; again < 2 && !test::processUntil([&] { return browser.run("document.activeElement.value") != ""; }, 5000); ++again) {
        browser.run("document.querySelector('article.student form.send input[name=text]').focus()");
        input = browser.view.focusProxy() ? browser.view.focusProxy() : &browser.view;
        QTest::keyClicks(input, text);
    }
    // The renderer takes the keys in its own time; Return only once the text is in the field.
    ASSERT_TRUE(test::processUntil([&] { return browser.run("document.activeElement.value") == text.toStdString(); }))
        << browser.run("document.activeElement.value");
    // Return sends the form only after the exact text is confirmed in the field.
    QTest::keyClick(input, Qt::Key_Return);
    // Up to 30 s for the send and its redirect; on failure the broker's log is printed.
    ASSERT_TRUE(test::processUntil([&] { return browser.loads > loaded; }, 30000)) << broker.log();

    // The subscriber exits with 0 only after receiving its one message within its own 30 s limit.
    EXPECT_EQ(student.wait(std::chrono::seconds(20)), 0);
    // Parsed without exceptions; an empty or broken file gives a discarded value, which cannot
    // equal the expected object.
    const auto received = Json::parse(test::readFile(tmp / "received.txt"), nullptr, false);
    // The message must name the instructor as user, have type private_chat, and carry the typed
    // text byte for byte.
    EXPECT_EQ(received, (Json{{"user", "instructor"}, {"type", "private_chat"}, {"value", text.toStdString()}}));
    // Back on the page, the chat shows it as the instructor's, as text.
    EXPECT_EQ(browser.run("location.pathname"), "/instructor/");
    EXPECT_EQ(browser.run("[...document.querySelectorAll('ol.chat .sent')].map(m => m.textContent)"), Json::array({text.toStdString()}));
    EXPECT_EQ(browser.run("document.querySelectorAll('ol.chat b').length"), 0);
    // Scrolls to the bottom so the chat is inside the screenshot.
    browser.run("window.scrollTo(0, document.body.scrollHeight)");
    EXPECT_TRUE(browser.view.grab().save(QString::fromStdString((test::desktopArtifacts() / "instructor-page-message.png").string())));
}

} // namespace

int main(int argc, char** argv)
{
    return veyla::test::runOnOwnDisplay(argc, argv, 1280, 1280, false);
}
