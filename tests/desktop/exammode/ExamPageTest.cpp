// The in-app exam page as Chromium shows it: each kind of question on screen (screenshots
// kept), the keyboard alone, the messages the page posts, and a hostile question text shown
// as text. The bridge is a stand-in that keeps what the page posts.
#include "exammode/PageCall.h"
#include "storage/GlobalConstants.h"

#include "HelperProcess.h"
#include "OwnDisplayMain.h"
#include "QtWait.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// Holds a web view showing the exam page, with helpers to run script in it, read an element's text
// or the focused id, send keys and save screenshots.
struct Page {
    QWebEngineView view;

    Page()
    {
        // The bridge is injected at document creation in the main world, so
        // window.webkit.messageHandlers exists before the page's own scripts look for it. Each of
        // the four handlers parses the posted string as JSON and appends [name, body] to
        // window.__posted.
        QWebEngineScript bridge;
        bridge.setName("bridge");
        bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bridge.setWorldId(QWebEngineScript::MainWorld);
        bridge.setSourceCode(R"(window.__posted = []; window.webkit = { messageHandlers: {} };
            ["studentAnswers", "startRecording", "stopRecording", "fileUpload"].forEach(function (n) {
              window.webkit.messageHandlers[n] = { postMessage: function (b) { window.__posted.push([n, JSON.parse(b)]); } };
            });)");
        view.page()->scripts().insert(bridge);
        view.resize(1100, 720);
        view.show();
        // loaded becomes true only on a successful load. processUntil runs the event loop until
        // then; on a time-out the constructor records a failure but still returns.
        bool loaded = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        view.load(QUrl::fromLocalFile(QString::fromStdString((GlobalConstants::resourcesFolder() / "exam" / "InAppExam.html").string())));
        EXPECT_TRUE(test::processUntil([&] { return loaded; }));
    }

    // runJavaScript answers asynchronously. The callback stores the result as a string, and the
    // event loop runs until it arrives. If it never arrives, an empty string is returned.
    std::string run(const std::string& script)
    {
        std::optional<QString> result;
        view.page()->runJavaScript(QString::fromStdString(script), [&](const QVariant& v) { result = v.toString(); });
        EXPECT_TRUE(test::processUntil([&] { return result.has_value(); }));
        return result.value_or("").toStdString();
    }
    // Reads __posted as JSON text and parses it into a list of [handler, body] pairs in the order
    // the page posted them.
    nlohmann::json posted() { return nlohmann::json::parse(run("JSON.stringify(window.__posted)")); }
    // The id is written into the script as a JSON string literal, so any quotes in it are escaped.
    std::string text(const std::string& id) { return run("document.getElementById(" + nlohmann::json(id).dump() + ").textContent"); }
    // Gives an empty string when nothing has focus or the focused element has no id.
    std::string focused() { return run("document.activeElement ? document.activeElement.id : ''"); }
    // Pumps events for 300 ms, in slices of at most 20 ms, so the page can finish reacting to a
    // key or a call before the next check.
    void settle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    void shot(const std::string& name)
    {
        settle();
        ASSERT_TRUE(view.grab().save(QString::fromStdString((test::desktopArtifacts() / ("exam-page-" + name + ".png")).string())));
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to the focus proxy, the widget that takes input for the web view, when there is
        // one; otherwise they go to the view itself.
        QWidget* target = view.focusProxy() ? view.focusProxy() : &view;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        settle();
    }
};

// Builds one question of each kind, seven in all. q1's text carries markup with an onerror
// handler, so the test can check that question text is shown as text and that no script in it
// runs.
nlohmann::json examData()
{
    return {{"class_id", 1}, {"event_id", "DEMO"}, {"title", "Physics midterm"},
            {"questions",
             {{{"id", "q1"}, {"type", "mcq"}, {"question", "<img src=x onerror=\"window.__hacked=1\"> 2 + 2 = ?"}, {"options", {"3", "4", "5"}}},
              {{"id", "q2"}, {"type", "mcq"}, {"multiple", true}, {"question", "Which of these are prime numbers?"}, {"options", {"2", "4", "7", "9"}}},
              {{"id", "q3"}, {"type", "bool"}, {"question", "The sun is a star."}},
              {{"id", "q4"}, {"type", "text"}, {"question", "Name one prime number and say why it is prime."}},
              {{"id", "q5"}, {"type", "file"}, {"question", "Hand in your worked solution as a PDF or picture."}},
              {{"id", "q6"}, {"type", "record_audio"}, {"question", "Read the first line of the poem aloud."}},
              {{"id", "q7"}, {"type", "record_video"}, {"question", "Show the experiment and explain what you see."}}}}};
}

TEST(ExamPage, EveryKindOfQuestionWorksWithTheKeyboardAlone)
{
    Page page;
    page.run(pageCall("startExam", {examData()}));
    page.run(pageCall("setRemainingTime", {"41:59"}));
    EXPECT_EQ(page.text("title"), "Physics midterm");
    EXPECT_EQ(page.text("progress"), "Question 1 of 7");
    EXPECT_EQ(page.text("remaining"), "Remaining time: 41:59");
    // The heading's textContent begins with the raw markup, and __hacked stays undefined, so the
    // markup was never turned into an element.
    EXPECT_THAT(page.text("question-heading"), testing::StartsWith("<img src=x"));
    EXPECT_EQ(page.run("String(window.__hacked)"), "undefined");
    EXPECT_EQ(page.focused(), "question-heading");
    page.view.setFocus();

    // Multiple choice: Tab to the first choice, arrow to the second, which selects it.
    page.key(Qt::Key_Tab);
    // Down moves from the first choice to "4" and selects it, which posts q1's answer "4".
    page.key(Qt::Key_Down);
    page.shot("mcq");
    page.key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(page.text("progress"), "Question 2 of 7");
    page.key(Qt::Key_Tab);
    // Space on "2" posts ["2"]; two Tabs then reach "7", and Space posts ["2", "7"]. Each change
    // posts the whole selection so far, as the expected list shows.
    page.key(Qt::Key_Space); // 2
    page.key(Qt::Key_Tab);
    page.key(Qt::Key_Tab);
    page.key(Qt::Key_Space); // 7
    page.shot("mcq-multiple");
    page.key(Qt::Key_Right, Qt::AltModifier);
    page.key(Qt::Key_Tab);
    page.key(Qt::Key_Space); // True
    page.shot("bool");
    page.key(Qt::Key_Right, Qt::AltModifier);
    page.key(Qt::Key_Tab);
    QTest::keyClicks(page.view.focusProxy(), "Seven: it's odd");
    page.shot("text");
    page.key(Qt::Key_Right, Qt::AltModifier);
    page.key(Qt::Key_Tab);
    page.key(Qt::Key_Return); // Choose a file
    // A file name with quotes and script characters is handed to the page by the host, and the
    // page must show it without breaking.
    page.run(pageCall("getFileName", {"x');alert(1);('.pdf"}));
    page.shot("file");
    page.key(Qt::Key_Right, Qt::AltModifier);
    page.key(Qt::Key_Tab);
    page.key(Qt::Key_Return); // Start recording
    // Starting a recording moves focus to the stop button, so the next Return stops it.
    EXPECT_EQ(page.focused(), "stop");
    page.shot("record-audio");
    page.key(Qt::Key_Return); // Stop recording
    // After the stop, the host hands the recorded file back to the page, which then lets the test
    // go on to the next question.
    page.run(pageCall("videoAndAudioFile", {"file:///tmp/q6BASE.m4a", "audio"}));
    page.key(Qt::Key_Right, Qt::AltModifier);
    page.key(Qt::Key_Tab);
    page.key(Qt::Key_Return);
    page.shot("record-video");
    page.key(Qt::Key_Return);
    EXPECT_EQ(page.text("next"), "Finish exam");
    // The next button is focused by script before Return, so this Return finishes the exam.
    page.run("document.getElementById('next').focus()");
    page.key(Qt::Key_Return);

    // Every change posts its own message, in order. The file question posts only fileUpload
    // without a name, and finishing posts a last message with isLastQuestion set to 1.
    const auto sent = page.posted();
    const auto expected = nlohmann::json::parse(R"([
        ["studentAnswers", {"questionId": "q1", "questionType": "mcq", "studentAnswer": "4"}],
        ["studentAnswers", {"questionId": "q2", "questionType": "mcq", "studentAnswer": ["2"]}],
        ["studentAnswers", {"questionId": "q2", "questionType": "mcq", "studentAnswer": ["2", "7"]}],
        ["studentAnswers", {"questionId": "q3", "questionType": "bool", "studentAnswer": "true"}],
        ["studentAnswers", {"questionId": "q4", "questionType": "text", "studentAnswer": "Seven: it's odd"}],
        ["fileUpload", {"questionId": "q5", "mediaType": "file"}],
        ["startRecording", {"questionId": "q6", "mediaType": "audio"}],
        ["stopRecording", {"questionId": "q6", "mediaType": "audio"}],
        ["startRecording", {"questionId": "q7", "mediaType": "video"}],
        ["stopRecording", {"questionId": "q7", "mediaType": "video"}],
        ["studentAnswers", {"isLastQuestion": 1}]
    ])");
    EXPECT_EQ(sent, expected) << sent.dump(1);
}

} // namespace

int main(int argc, char** argv)
{
    return veyla::test::runOnOwnDisplay(argc, argv, 1280, 800, true);
}
