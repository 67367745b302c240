/*
 * Shows the event's brand content once. A download whose Content-Disposition names the file is
 * written as an archive into the brand folder and unpacked by a child process; the result is
 * either shown as a picture for a fixed time or played as a video. Every asynchronous callback
 * goes through weakly, so answers, timers and dismissals that arrive after the panel is destroyed
 * do nothing. A failure at any stage becomes a single alert whose dismissal ends the panel. Ending
 * takes two steps: finish marks it and posts finishNow, which stops the work, closes the window
 * and runs onFinished at most once.
 */
#include "app/BrandContent.h"

#include "app/PercentEncoding.h"
#include "model/JsonReaders.h"
#include "network/Network.h"
#include "storage/AtomicFile.h"
#include "storage/ChildProcess.h"
#include "storage/GlobalConstants.h"
#include "storage/Utility.h"

#include <array>
#include <vector>

namespace veyla {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view text)
{
    // Trims spaces and tabs only; an empty or all-blank text gives an empty string.
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return std::string(text.substr(begin, text.find_last_not_of(" \t") - begin + 1));
}

std::vector<std::string> pieces(std::string_view text, char separator)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        out.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            return out;
        from = at + 1;
    }
}

// RFC 5987's charset'language'percent-encoded form.
std::optional<std::string> extendedValue(std::string_view value)
{
    // The value needs two quotes and everything after the second is percent-decoded, so
    // "utf-8''a%20b.mp4" gives "a b.mp4"; fewer quotes give nothing.
    const auto first = value.find('\'');
    const auto second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    return percent::removingEncoding(value.substr(second + 1));
}

} // namespace

template <class F> auto BrandContent::weakly(F f)
{
    // weak_from_this works only for an object owned by a shared_ptr, which make ensures; the panel
    // is locked for the duration of each call and the call is skipped once it is gone.
    return [weak = weak_from_this(), f = std::move(f)](auto&&... args) {
        if (auto self = weak.lock())
            f(*self, std::forward<decltype(args)>(args)...);
    };
}

BrandContent::Fetch BrandContent::fetchWith(Network& network)
{
    // The network is captured by reference and must outlive every fetch made through it.
    return [&network](std::function<void(const Download&)> answer) {
        network.sendRaw(network.request(Router::Content::downloadBrandFile), [answer](const Network::RawAnswer& raw) {
            Download download;
            // A transport error or a status of 0 or less counts as no HTTP response at all.
            download.isHttpResponse = !raw.error && raw.statusCode > 0;
            if (download.isHttpResponse) {
                // Header names are not case-sensitive (and arrive lower-cased over HTTP/2).
                for (const auto& [name, value] : raw.headers)
                    if (json::lowercased(name) == "content-disposition") {
                        download.contentDisposition = value;
                        break;
                    }
                // An empty body stays unset, which later leads to the invalid-data alert.
                if (!raw.body.empty())
                    download.body = raw.body;
            }
            answer(download);
        });
    };
}

std::shared_ptr<BrandContent> BrandContent::make(Parts parts, View& view, std::function<void()> onFinished)
{
    // Built with new because the constructor is private, which make_shared cannot reach.
    return std::shared_ptr<BrandContent>(new BrandContent(std::move(parts), view, std::move(onFinished)));
}

BrandContent::BrandContent(Parts parts, View& view, std::function<void()> onFinished)
    : parts_(std::move(parts)), view_(view), onFinished_(std::move(onFinished))
{
}

BrandContent::~BrandContent() = default;

fs::path BrandContent::brandFolder(const GlobalConstants& constants, std::string_view eventName)
{
    return constants.eventFolder(eventName) / "brand";
}

std::string BrandContent::fileName(std::string_view contentDisposition)
{
    // The whole header is lower-cased first, which is why the name comes back lower-cased.
    const std::string header = json::lowercased(contentDisposition);
    // The extended form names the file exactly; it wins where a server sends both.
    if (const auto star = header.rfind("filename*="); star != std::string::npos) {
        // 10 is the length of "filename*=", and the value ends at the next ";".
        const std::string rest = header.substr(star + 10);
        if (auto value = extendedValue(trimmed(rest.substr(0, rest.find(';')))); value && !value->empty())
            return *value;
    }
    // "filename*=" does not contain "filename=", so this finds only the plain parameter; without
    // one the whole header is read, so "attachment; foo=1" gives "attachment".
    const auto at = header.rfind("filename=");
    const std::string rest = trimmed(at == std::string::npos ? header : header.substr(at + 9));
    // An unquoted name ends at ";" and is trimmed; a quoted one such as filename="a\"b.png" gives
    // a"b.png.
    if (rest.empty() || rest[0] != '"')
        return trimmed(rest.substr(0, rest.find(';')));
    // A quoted name: up to the closing quote, backslash escapes undone.
    std::string name;
    for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size())
            ++i;
        name += rest[i];
    }
    return name;
}

std::optional<std::string> BrandContent::extension(std::string_view fileName)
{
    const auto parts = pieces(fileName, '.');
    // A name without a dot has no extension.
    if (parts.size() < 2)
        return std::nullopt;
    std::string ext = json::lowercased(parts.back());
    // A ".zip" ending means the archive wraps the real file, so the piece before it decides:
    // "intro.mp4.zip" gives "mp4", and "pack.zip" gives "pack".
    if (ext == "zip")
        ext = json::lowercased(parts[parts.size() - 2]);
    return ext;
}

BrandContent::MediaOption BrandContent::mediaOptionFor(std::string_view extension)
{
    static constexpr std::array<std::string_view, 9> pictures = {"jpg", "jpeg", "bmp", "gif", "png", "webp", "svg", "tiff", "heif"};
    static constexpr std::array<std::string_view, 10> videos = {"mp4", "mov", "avi", "wmv", "flv", "mkv", "m4v", "mpg", "mts", "vob"};
    // Matching is exact, which relies on extension having lower-cased the text.
    for (auto p : pictures)
        if (extension == p)
            return MediaOption::image;
    for (auto v : videos)
        if (extension == v)
            return MediaOption::video;
    return MediaOption::undetermined;
}

void BrandContent::start()
{
    view_.showLoading(loadingText);
    parts_.fetch(weakly([](BrandContent& self, const Download& download) { self.downloaded(download); }));
}

void BrandContent::downloaded(const Download& download)
{
    // A download answer that arrives after the panel ended is ignored.
    if (finished_)
        return;
    if (!download.isHttpResponse)
        return alertThenFinish(std::string(notHttpText));
    if (!download.contentDisposition)
        return alertThenFinish(std::string(noFileNameText));
    // The name is read before the body is checked but is only used once unpacking is done.
    const std::string name = fileName(*download.contentDisposition);
    if (!download.body)
        return alertThenFinish(std::string(noDataText));

    // The body is always stored under the same archive name, replacing an earlier download.
    const fs::path archive = parts_.brandFolder / "file.zp";
    std::error_code error;
    fs::create_directories(parts_.brandFolder, error);
    // The write is skipped when the folder could not be made; either error leads to the same
    // alert.
    if (!error)
        error = writeFileAtomically(archive, *download.body);
    if (error)
        return alertThenFinish(std::string(writeFailedText) + error.message());

    // The child process is kept in unpacking_ so finishNow can drop it; the file name travels with
    // the callback because its extension decides what to look for.
    unpacking_ = Utility::unzip(parts_.loop, archive, weakly([name](BrandContent& self, std::optional<fs::path> folder) {
                                    self.unpacked(folder, name);
                                }));
}

void BrandContent::unpacked(const std::optional<fs::path>& folder, const std::string& name)
{
    if (finished_)
        return;
    // The kind comes from the downloaded file name, not from what the archive holds.
    const auto ext = extension(name);
    if (!ext)
        return alertThenFinish(std::string(noExtensionText));
    // An archive that did not unpack has nothing to find.
    const auto file = folder ? Utility::firstFile(*folder, *ext) : std::nullopt;
    if (!file)
        return alertThenFinish(std::string(notUnpackedText));
    mediaOption_ = mediaOptionFor(*ext);
    switch (mediaOption_) {
    case MediaOption::image:
        return showPicture(*file);
    case MediaOption::video:
        // Only a video sets url_, so only then does finishNow remove the brand folder.
        url_ = *file;
        return view_.playVideo(*file);
    case MediaOption::undetermined:
        return alertThenFinish(std::string(unknownKindText));
    }
}

void BrandContent::showPicture(const fs::path& file)
{
    if (!view_.showPicture(file))
        return alertThenFinish(std::string(noDataText));
    pictureTicks_ = 0;
    view_.setProgress(0);
    // Whole ticks rather than summed tenths, which would fall just short of 20.
    const int ticks = static_cast<int>(pictureSeconds / pictureTickSeconds + 0.5);
    pictureTimer_ = parts_.loop.every(platform::seconds(pictureTickSeconds), weakly([ticks](BrandContent& self) {
                                          if (self.finished_)
                                              return;
                                          ++self.pictureTicks_;
                                          self.view_.setProgress(100.0 * self.pictureTicks_ / ticks);
                                          // At tick 200 the progress reads 100, and the timer
                                          // stops before finish posts the ending.
                                          if (self.pictureTicks_ >= ticks) {
                                              self.pictureTimer_.invalidate();
                                              self.finish();
                                          }
                                      }));
}

void BrandContent::playbackLikelyToKeepUp(bool likely)
{
    // Buffering is shown only while a video plays and no alert is up.
    if (!finished_ && !alerting_ && mediaOption_ == MediaOption::video)
        view_.setBuffering(!likely, bufferingText);
}

void BrandContent::playbackFailed(const std::optional<std::string>& description)
{
    if (!finished_)
        alertThenFinish(std::string(playbackErrorText) +
                        (description && !description->empty() ? *description : std::string(unknownErrorText)));
}

void BrandContent::playerDidFinishPlaying()
{
    finish();
}

void BrandContent::alertThenFinish(std::string message)
{
    // One alert: a player may report a failure twice, or go on reporting after it.
    if (finished_ || alerting_)
        return;
    alerting_ = true;
    // The picture timer stops so it cannot end the panel while the alert is still up.
    pictureTimer_.invalidate();
    view_.showAlert(message, weakly([](BrandContent& self) { self.finish(); }));
}

void BrandContent::finish()
{
    // finishing_ keeps a second finish from posting another finishNow.
    if (finishing_ || finished_)
        return;
    finishing_ = true;
    // The ending runs on a later turn of the loop, outside the caller's own call stack.
    parts_.loop.post(weakly([](BrandContent& self) { self.finishNow(); }));
}

void BrandContent::finishNow()
{
    if (finished_)
        return;
    finished_ = true;
    pictureTimer_.invalidate();
    unpacking_.reset();
    if (url_) {
        std::error_code ignored;
        fs::remove_all(parts_.brandFolder, ignored);
    }
    view_.stopVideo();
    // onFinished is taken out before it runs, so nothing can run it a second time.
    auto onFinished = std::move(onFinished_);
    onFinished_ = nullptr;
    // The window closes before onFinished runs.
    view_.closeWindow();
    if (onFinished)
        onFinished();
}

} // namespace veyla
