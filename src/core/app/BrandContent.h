#pragma once

#include "platform/MainLoop.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace veyla {

class ChildProcess;
class GlobalConstants;
class Network;

// The brand content panel without its window: downloads the event's brand file, unpacks it
// into the brand folder, decides between picture and video, times the picture and ends the
// panel exactly once. The window implements View; everything runs on the main loop.
class BrandContent : public std::enable_shared_from_this<BrandContent> {
public:
    enum class MediaOption { video = 0, image = 1, undetermined = 2 };

    static constexpr std::string_view loadingText = "Loading content...";
    static constexpr std::string_view bufferingText = "Buffering, please wait...";
    static constexpr std::string_view notHttpText = "#1 Unable to find out the content type";
    static constexpr std::string_view noFileNameText = "Unable to find out the file name";
    static constexpr std::string_view noDataText = "Invalid brand data!";
    static constexpr std::string_view writeFailedText = "Unable to unzip: ";
    static constexpr std::string_view noExtensionText = "#3 Unable to find out the content type of the data!";
    static constexpr std::string_view notUnpackedText = "Unable to find uncompressed file!";
    static constexpr std::string_view unknownKindText = "#2 Unable to find out the content type of the data!";
    static constexpr std::string_view playbackErrorText = "Error: ";
    static constexpr std::string_view unknownErrorText = "Unknown error";
    static constexpr double pictureSeconds = 20.0;
    static constexpr double pictureTickSeconds = 0.1;

    // What the brand download brought back.
    struct Download {
        bool isHttpResponse = false; // false after a transport failure
        std::optional<std::string> contentDisposition;
        std::optional<std::string> body;
    };
    using Fetch = std::function<void(std::function<void(const Download&)> answer)>;
    // The brand download request of the current event through the network's raw send.
    static Fetch fetchWith(Network& network);

    class View {
    public:
        virtual ~View() = default;
        virtual void showLoading(std::string_view text) = 0;
        // False when the file cannot be read as a picture.
        virtual bool showPicture(const std::filesystem::path& file) = 0;
        virtual void setProgress(double percent) = 0; // 0 to 100
        virtual void playVideo(const std::filesystem::path& file) = 0;
        virtual void setBuffering(bool visible, std::string_view text) = 0;
        virtual void stopVideo() = 0;
        // The alert sheet (title "Veyla", one "Ok"); `dismissed` runs when it goes.
        virtual void showAlert(std::string_view message, std::function<void()> dismissed) = 0;
        // Closes the window without the close warning.
        virtual void closeWindow() = 0;
    };

    struct Parts {
        platform::MainLoop& loop;
        Fetch fetch;
        std::filesystem::path brandFolder;
    };

    // The view must outlive the panel's work (the window owns the returned object).
    static std::shared_ptr<BrandContent> make(Parts parts, View& view, std::function<void()> onFinished);
    ~BrandContent();

    // The event folder's "brand".
    static std::filesystem::path brandFolder(const GlobalConstants& constants, std::string_view eventName);

    // The file name a Content-Disposition value names, lower-cased; quotes and parameters
    // after the name are not part of it.
    static std::string fileName(std::string_view contentDisposition);
    // The extension to look for ("intro.mp4.zip" gives "mp4"), or nothing when the name has no ".".
    static std::optional<std::string> extension(std::string_view fileName);
    static MediaOption mediaOptionFor(std::string_view extension);

    void start();
    // Reports of the video player.
    void playbackLikelyToKeepUp(bool likely);
    void playbackFailed(const std::optional<std::string>& description);
    void playerDidFinishPlaying();
    // Ends the panel (later on the loop): closes the window and runs onFinished, once.
    void finish();

    MediaOption mediaOption() const { return mediaOption_; }
    bool isFinished() const { return finished_; }

private:
    BrandContent(Parts parts, View& view, std::function<void()> onFinished);
    void downloaded(const Download& download);
    void unpacked(const std::optional<std::filesystem::path>& folder, const std::string& name);
    void showPicture(const std::filesystem::path& file);
    void alertThenFinish(std::string message);
    void finishNow();
    template <class F> auto weakly(F f);

    Parts parts_;
    View& view_;
    std::function<void()> onFinished_;
    MediaOption mediaOption_ = MediaOption::undetermined;
    std::optional<std::filesystem::path> url_; // the video being played
    std::unique_ptr<ChildProcess> unpacking_;
    platform::TimerHandle pictureTimer_;
    int pictureTicks_ = 0;
    bool alerting_ = false;
    bool finishing_ = false;
    bool finished_ = false;
};

} // namespace veyla
