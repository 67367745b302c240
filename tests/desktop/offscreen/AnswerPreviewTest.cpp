// The filmed answer's preview window and the exam page's bridge on the desktop side.
#include "exammode/AnswerPreview.h"
#include "exammode/ExamPageBridge.h"

#include "../../unit/exammode/ExamModeFakes.h"
#include "../exammode/QtWait.h"

#include <QApplication>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

using namespace veyla;
using namespace veyla::desktop;
namespace fs = std::filesystem;

namespace {

// Builds a width×height BGRA frame, 4 bytes per pixel in row order, with sizes computed in size_t.
// For 320×240, pixel (160,120) gets blue 255*160/320 = 127, green 255*120/240 = 127, red 40 and
// alpha 255.
std::shared_ptr<platform::CameraFrame> gradient(int width, int height)
{
    auto f = std::make_shared<platform::CameraFrame>();
    f->width = width;
    f->height = height;
    f->bgra.resize(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* px = &f->bgra[(std::size_t(y) * width + x) * 4];
            px[0] = std::uint8_t(255 * x / width); // blue across
            px[1] = std::uint8_t(255 * y / height); // green down
            px[2] = 40;
            px[3] = 255;
        }
    return f;
}

TEST(AnswerPreview, ShowsTheCameraAndRefusesToCloseWhileRecording)
{
    bool recording = true;
    // The close check returns false while recording is true, so every close request before the
    // flag is cleared further down is refused.
    AnswerPreview preview([&] { return !recording; });
    auto window = preview.recorderWindow();
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(preview.window());
    EXPECT_EQ(preview.window()->windowTitle(), "Veyla");
    EXPECT_TRUE(preview.window()->isVisible());
    // Feeds one frame through the sink; it shows up only once events run, hence the wait.
    preview.frameSink()(gradient(320, 240));
    ASSERT_TRUE(test::processUntil([&] { return preview.view()->hasFrame(); }));
    preview.window()->repaint();
    ASSERT_TRUE(preview.window()->grab().save(QString::fromStdString((test::desktopArtifacts() / "answer-preview-recording.png").string())));

    // A close request like the window manager's button; the window must still exist and stay
    // visible.
    preview.window()->close(); // the window manager's close button
    QApplication::processEvents();
    ASSERT_TRUE(preview.window());
    EXPECT_TRUE(preview.window()->isVisible()) << "no closing while the answer is recorded";
    QTest::keyClick(preview.window(), Qt::Key_Escape);
    EXPECT_TRUE(preview.window() && preview.window()->isVisible());

    recording = false;
    // Closing and showing again at once must keep the same window up, even after events run.
    window.close();
    ASSERT_TRUE(window.show()) << "the next answer right away";
    EXPECT_TRUE(preview.window() && preview.window()->isVisible());
    QApplication::processEvents();
    EXPECT_TRUE(preview.window() && preview.window()->isVisible());
    window.close();
    // With no show following the close, the window goes away after events, and window() becomes
    // null.
    ASSERT_TRUE(test::processUntil([&] { return preview.window() == nullptr; }));

    // Reused for the next filmed answer, without the last answer's picture.
    ASSERT_TRUE(window.show());
    EXPECT_TRUE(preview.window()->isVisible());
    QApplication::processEvents();
    // A window shown again starts without the previous answer's frame.
    EXPECT_FALSE(preview.view()->hasFrame());
}

TEST(ExamPageBridge, TheFourChannelsReachTheExamMode)
{
    test::ExamModeWorld w;
    std::map<QString, std::function<void(const QJsonValue&)>> handlers;
    // The first function receives each channel's name and handler; the second gets a no-op.
    ExamPageBridge::connect(*w.mode, {[&](const QString& name, std::function<void(const QJsonValue&)> h) { handlers[name] = h; },
                                      [](const QString&) {}});
    ASSERT_EQ(handlers.size(), 4u);
    for (const char* name : {"studentAnswers", "startRecording", "stopRecording", "fileUpload"})
        EXPECT_TRUE(handlers.count(name)) << name;
    // The handler takes the answer as a JSON string and records it under its questionId.
    handlers["studentAnswers"](QJsonValue(R"({"questionId":"q1","studentAnswer":"it's","questionType":"text"})"));
    EXPECT_EQ(w.mode->answerDict().at("q1").answer, "it's");
    // A number is not an answer; the dictionary keeps its one entry.
    handlers["studentAnswers"](QJsonValue(42));
    EXPECT_EQ(w.mode->answerDict().size(), 1u);
    EXPECT_EQ(ExamPageBridge::body(QJsonValue(QJsonObject{{"a", 1}})), (Json{{"a", 1}}));
}

TEST(ExamPageBridge, TheFilePanelCanBeAnsweredByATest)
{
    std::optional<std::optional<fs::path>> got;
    // Sets the answer for the next file panel, so chooseFile calls back with this path and no
    // dialog is answered by hand; the apostrophe must survive unchanged.
    ExamPageBridge::answerNextPanel(fs::path("/tmp/it's.pdf"));
    ExamPageBridge::chooseFile(nullptr, [&](std::optional<fs::path> f) { got = f; });
    ASSERT_TRUE(test::processUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, fs::path("/tmp/it's.pdf"));
}

} // namespace
