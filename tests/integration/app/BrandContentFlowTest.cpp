// The brand content panel's logic against veyla-devserver and the real unzip, in virtual time.
#include "app/BrandContent.h"

#include "../network/NetworkFixture.h"

#include <gtest/gtest.h>

using namespace veyla;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// These are the files the test server hands out as brand downloads, taken from the source tree's
// devserver resources.
fs::path brandResource(const std::string& name)
{
    return fs::path(VEYLA_SOURCE_DIR) / "resources" / "devserver" / "brand" / name;
}

// Every event has brand set and a name built from its code, so code PDF gives eve_name "Brand
// PDF". update merges the extra keys in, and they override any of these defaults.
Json brandEvent(const std::string& code, const Json& extra)
{
    Json event = {{"code", code}, {"eve_name", "Brand " + code}, {"brand", true}};
    event.update(extra);
    return event;
}

// Builds one event per case the panel must handle. PICTURE names its download with a quoted
// filename and NODOT with a name that has no dot. NONE carries no brandFile at all.
test::DevServerOptions brandEvents(const fs::path& scratch)
{
    test::writeFile(scratch / "handout.pdf", "%PDF-1.4");
    test::writeFile(scratch / "broken.png.zip", "PK but not an archive");
    test::DevServerOptions options;
    options.events = Json{{"events",
                           {
                               brandEvent("PICTURE", {{"brandFile", brandResource("picture.png").string()},
                                                      {"brandDisposition", "attachment; filename=\"picture.png.zip\""}}),
                               brandEvent("VIDEO", {{"brandFile", brandResource("intro.mp4").string()}}),
                               brandEvent("HOSTILE", {{"brandFile", brandResource("hostile.png.zip").string()}}),
                               brandEvent("PDF", {{"brandFile", (scratch / "handout.pdf").string()}}),
                               brandEvent("NODOT", {{"brandFile", brandResource("picture.png").string()},
                                                    {"brandDisposition", "attachment; filename=picture"}}),
                               brandEvent("BROKEN", {{"brandFile", (scratch / "broken.png.zip").string()}}),
                               brandEvent("NONE", Json::object()),
                           }}};
    return options;
}

// Records what the panel is told; alerts wait until the test dismisses them.
struct RecordingView : BrandContent::View {
    void showLoading(std::string_view text) override { loading = text; }
    // Records the path and answers with pictureReadable, so a test can make the panel see a
    // picture it cannot show.
    bool showPicture(const fs::path& file) override
    {
        picture = file;
        return pictureReadable;
    }
    void setProgress(double percent) override { progress = percent; }
    void playVideo(const fs::path& file) override { video = file; }
    void setBuffering(bool visible, std::string_view text) override
    {
        buffering = visible;
        bufferingText = text;
    }
    void stopVideo() override { ++stops; }
    // The dismissal callback is kept, not called. Counting alerts lets a test see that a later
    // failure shows no second one.
    void showAlert(std::string_view message, std::function<void()> dismissed) override
    {
        ++alerts;
        alert = message;
        dismiss = std::move(dismissed);
    }
    void closeWindow() override { ++closes; }

    // open waits for this, meaning the panel reached one of its resting states: a shown picture, a
    // started video or an alert.
    bool settled() const { return picture || video || alert; }

    bool pictureReadable = true;
    std::string loading;
    std::optional<fs::path> picture;
    std::optional<fs::path> video;
    // -1 stands for no progress ever reported.
    double progress = -1;
    bool buffering = false;
    std::string bufferingText;
    int stops = 0;
    std::optional<std::string> alert;
    int alerts = 0;
    std::function<void()> dismiss;
    int closes = 0;
};

class BrandContentFlowTest : public test::NetworkFixture {
protected:
    // scratch is a static defined at namespace scope, so it exists before any fixture; its files
    // are written here while the server options are built.
    BrandContentFlowTest() : NetworkFixture(brandEvents(scratch.path())) {}

    void open(const std::string& code)
    {
        join("Ann Lee", code);
        // The panel fetches through the fixture's network and unpacks into brand. The finish
        // callback only counts, so tests can check that it ran exactly once.
        content = BrandContent::make({loop, BrandContent::fetchWith(*network), brand}, view, [this] { ++finished; });
        content->start();
        // The code is streamed into the failure message so that a case which never settles names
        // itself.
        ASSERT_TRUE(loop.waitUntil([&] { return view.settled(); })) << code;
    }

    // Dismisses the alert and lets the panel end.
    void dismissAlert()
    {
        ASSERT_TRUE(view.dismiss);
        view.dismiss();
        loop.runPending();
    }

    // A single folder for the generated server files of every test, while brand lives under the
    // per-test temp folder and starts empty each time.
    static test::TempDir scratch;
    test::TempDir temp;
    fs::path brand = temp / "Veyla Exam" / "Brand" / "brand";
    RecordingView view;
    int finished = 0;
    std::shared_ptr<BrandContent> content;
};

test::TempDir BrandContentFlowTest::scratch;

// Collects every symbolic link below a folder. The error_code overloads make a missing or
// unreadable folder end the walk instead of throwing.
std::vector<fs::path> linksBelow(const fs::path& folder)
{
    std::vector<fs::path> links;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_symlink())
            links.push_back(it->path());
    return links;
}

} // namespace

TEST_F(BrandContentFlowTest, PictureWithAQuotedNameShowsTwentySecondsWithItsBarThenEndsOnce)
{
    open("PICTURE");
    EXPECT_EQ(view.loading, "Loading content...");
    ASSERT_EQ(view.alert, std::nullopt) << *view.alert;
    ASSERT_EQ(view.picture, brand / "file" / "picture.png");
    EXPECT_EQ(content->mediaOption(), BrandContent::MediaOption::image);
    // The downloaded archive is not left beside the unpacked folder.
    EXPECT_FALSE(fs::exists(brand / "file.zp"));

    // Progress is elapsed time over twenty seconds: 10 s gives 50 and 19.9 s gives 99.5. The step
    // to 20 s gives 100, finishes the panel and closes the window.
    loop.advanceSeconds(10);
    EXPECT_DOUBLE_EQ(view.progress, 50);
    loop.advanceSeconds(9.9);
    loop.runPending();
    EXPECT_DOUBLE_EQ(view.progress, 99.5);
    EXPECT_EQ(finished, 0);
    loop.advanceSeconds(0.1);
    loop.runPending();
    EXPECT_DOUBLE_EQ(view.progress, 100);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(view.closes, 1);

    // A second finish and a late player end after the picture ended change neither count.
    content->finish();
    content->playerDidFinishPlaying();
    loop.advanceSeconds(5);
    loop.runPending();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(fs::exists(brand / "file" / "picture.png")); // a picture's files stay
}

TEST_F(BrandContentFlowTest, VideoShowsBufferingUntilItKeepsUpAndItsEndRemovesTheBrandFolder)
{
    open("VIDEO");
    ASSERT_EQ(view.video, brand / "file" / "intro.mp4");
    EXPECT_EQ(content->mediaOption(), BrandContent::MediaOption::video);

    // The buffering text shows while the player says it cannot keep up and hides when it says it
    // can.
    content->playbackLikelyToKeepUp(false);
    EXPECT_TRUE(view.buffering);
    EXPECT_EQ(view.bufferingText, "Buffering, please wait...");
    content->playbackLikelyToKeepUp(true);
    EXPECT_FALSE(view.buffering);

    // Two end reports still give one finish and one stop.
    content->playerDidFinishPlaying();
    content->playerDidFinishPlaying();
    EXPECT_EQ(finished, 0); // finishing happens on the loop
    loop.runPending();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(view.stops, 1);
    // Unlike the picture, a finished video leaves no brand folder behind.
    EXPECT_FALSE(fs::exists(brand));
}

TEST_F(BrandContentFlowTest, EveryServedFailureEndsWithItsAlertAndThenTheFlowGoesOn)
{
    const std::pair<const char*, const char*> cases[] = {
        {"NONE", "Unable to find out the file name"}, // the server's 404 carries no file name
        {"NODOT", "#3 Unable to find out the content type of the data!"},
        {"PDF", "#2 Unable to find out the content type of the data!"},
        {"BROKEN", "Unable to find uncompressed file!"},
        {"HOSTILE", "Unable to find uncompressed file!"},
    };
    for (const auto& [code, message] : cases) {
        SCOPED_TRACE(code);
        // Each case gets a fresh view and count but reuses the fixture, its server and the same
        // brand folder.
        view = RecordingView();
        finished = 0;
        open(code);
        EXPECT_EQ(view.alert, message);
        EXPECT_EQ(finished, 0); // not before the alert is dismissed
        // Only running the kept dismissal callback lets the panel end.
        dismissAlert();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(view.closes, 1);
    }
    // The hostile archive's "../", absolute and linked entries reached nothing outside.
    EXPECT_FALSE(fs::exists(brand.parent_path() / "escaped.png"));
    EXPECT_FALSE(fs::exists(brand / "escaped.png"));
    EXPECT_FALSE(fs::exists("/tmp/veyla-brand-absolute.png"));
    // No symbolic link exists anywhere under the test's temp folder, so none of the archive's link
    // entries were recreated.
    EXPECT_EQ(linksBelow(temp.path()), std::vector<fs::path>{});
}

TEST_F(BrandContentFlowTest, PlaybackFailuresAndUnreadablePicturesEndWithTheirAlert)
{
    open("VIDEO");
    // A failure with no text is shown as "Unknown error".
    content->playbackFailed(std::nullopt);
    EXPECT_EQ(view.alert, "Error: Unknown error");
    // What the player reports after its failure changes nothing.
    content->playbackFailed("again");
    content->playbackLikelyToKeepUp(false);
    EXPECT_EQ(view.alerts, 1);
    EXPECT_FALSE(view.buffering);
    dismissAlert();
    EXPECT_EQ(finished, 1);

    view = RecordingView();
    open("VIDEO");
    // A failure with its own text shows that text after "Error: ".
    content->playbackFailed("Could not open file");
    EXPECT_EQ(view.alert, "Error: Could not open file");

    view = RecordingView();
    // The view refuses the picture, and the panel reports this as invalid data. Jumping 30 s past
    // the picture's 20 s shows that no timer ends the panel while the alert is up.
    view.pictureReadable = false;
    finished = 0;
    open("PICTURE");
    EXPECT_EQ(view.alert, "Invalid brand data!");
    loop.advanceSeconds(30);
    EXPECT_EQ(finished, 0);
    dismissAlert();
    EXPECT_EQ(finished, 1);
}

TEST_F(BrandContentFlowTest, AnswersTheServerCannotGiveEndWithTheirAlert)
{
    using Download = BrandContent::Download;
    // An empty regular file, so a brand folder below it cannot be created and the filesystem's
    // "Not a directory" reaches the alert.
    test::writeFile(temp / "plain-file", "");
    const struct {
        Download download;
        fs::path folder;
        std::string message;
    } cases[] = {
        {Download{false, std::nullopt, std::nullopt}, brand, "#1 Unable to find out the content type"},
        {Download{true, "attachment; filename=a.png.zip", std::nullopt}, brand, "Invalid brand data!"},
        {Download{true, "attachment; filename=a.png.zip", "PK"}, temp / "plain-file" / "brand", "Unable to unzip: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RecordingView fake;
        int ends = 0;
        // The fetcher answers synchronously with the case's Download, so no server is involved.
        // The alert is already shown when start returns, without running the loop.
        auto panel = BrandContent::make({loop, [&](auto answer) { answer(c.download); }, c.folder}, fake, [&] { ++ends; });
        panel->start();
        ASSERT_EQ(fake.alert, c.message);
        fake.dismiss();
        loop.runPending();
        EXPECT_EQ(ends, 1);
    }
}

TEST_F(BrandContentFlowTest, AnswerForAPanelThatIsGoneDoesNothing)
{
    std::function<void(const BrandContent::Download&)> pending;
    // This fetcher keeps the answer callback instead of calling it, so the answer can arrive after
    // the panel is released.
    content = BrandContent::make({loop, [&](auto answer) { pending = answer; }, brand}, view, [this] { ++finished; });
    content->start();
    content.reset();
    // Called after the test dropped its only pointer to the panel; the late answer must touch
    // neither the view nor the finish count.
    pending(BrandContent::Download{false, std::nullopt, std::nullopt});
    loop.runPending();
    EXPECT_FALSE(view.settled());
    EXPECT_EQ(finished, 0);
}
