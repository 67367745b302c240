/*
 * Keeps the download rows on the main loop and drives DownloadTransfers. launch builds a job with
 * headers and cookies and hands it to the transfer thread. That thread's progress and outcome
 * callbacks are posted back to the loop. ended turns an outcome into a new launch (redirect,
 * restart) or a final state. running_ counts launches not yet ended per row, so a paused row can
 * tell when its partial file is closed, and redirects_ counts hops since the last resume. onUpdate
 * hears of every change of a row.
 */
#include "downloads/DownloadManager.h"

#include <cmath>
#include <system_error>

namespace veyla {

namespace {
// redirects_ is reset to 0 on each resume, so ten hops are followed and the eleventh redirect
// cancels the row.
constexpr int maxRedirects = 10;
}

std::filesystem::path DownloadManager::Downloder::partialFile() const
{
    return save.parent_path() / (save.filename().string() + ".part");
}

double DownloadManager::Downloder::progress() const
{
    // A missing or non-positive total gives 0 rather than dividing by it; 370 of 1000 bytes gives
    // 37.0.
    if (!totalBytesWritten || !totalBytesExpectedToWrite || *totalBytesExpectedToWrite <= 0)
        return 0;
    return static_cast<double>(*totalBytesWritten) / static_cast<double>(*totalBytesExpectedToWrite) * 100.0;
}

std::string DownloadManager::Downloder::progressText() const
{
    if (!totalBytesWritten || !totalBytesExpectedToWrite || *totalBytesExpectedToWrite <= 0)
        return "0%";
    // Rounded down, so 99.96 shows "99%" and "100%" needs every expected byte.
    return std::to_string(static_cast<long long>(std::floor(progress()))) + "%";
}

std::string DownloadManager::Downloder::infoText() const
{
    // An unknown size prints as "0", for example "0/0" before the first progress report.
    auto size = [](const std::optional<std::int64_t>& bytes) { return bytes ? formatFileSize(*bytes) : std::string("0"); };
    if (state == State::done)
        return size(totalBytesExpectedToWrite) + " - Download Completed";
    return size(totalBytesExpectedToWrite) + "/" + size(totalBytesWritten);
}

DownloadManager::DownloadManager(platform::MainLoop& loop, Options options) : loop_(loop), options_(std::move(options))
{
    // The thread's reports go to the main loop; the token keeps them from a destroyed manager.
    auto post = [this, alive = std::weak_ptr<bool>(alive_)](std::function<void()> fn) {
        // The weak token expires when the destructor resets alive_, so a report still queued on
        // the loop then does nothing instead of touching a destroyed manager.
        loop_.post([alive, fn = std::move(fn)] {
            if (alive.lock())
                fn();
        });
    };
    // Both callbacks run on the transfer thread, so they only post; progressed and ended always
    // run on the main loop.
    transfers_ = std::make_unique<DownloadTransfers>(
        [this, post](int id, DownloadTransfers::Progress p) { post([this, id, p] { progressed(id, p); }); },
        [this, post](int id, DownloadTransfers::Outcome o) { post([this, id, o] { ended(id, o); }); });
}

DownloadManager::~DownloadManager()
{
    // Order matters: pause marks rows paused and queues stops, reset joins the thread, and only
    // then is alive_ dropped so the outcomes it posted are ignored.
    pauseAll();
    transfers_.reset(); // joins the thread: every partial file is closed
    alive_.reset();
}

DownloadManager::Downloder* DownloadManager::get(int id)
{
    for (auto& d : downloaders_)
        if (d.id == id)
            return &d;
    return nullptr;
}

const DownloadManager::Downloder* DownloadManager::find(int id) const
{
    // get only searches, so casting away const here changes nothing.
    return const_cast<DownloadManager*>(this)->get(id);
}

// Compares with Url equality and returns the first match in insertion order.
const DownloadManager::Downloder* DownloadManager::existing(const Url& request) const
{
    for (const auto& d : downloaders_)
        if (d.request == request)
            return &d;
    return nullptr;
}

int DownloadManager::start(const Url& request, const std::filesystem::path& save, std::string mimeType)
{
    // The row begins paused because resume ignores started and done rows; the resume-data path is
    // fixed once here from the original request and target.
    downloaders_.push_back(Downloder{.id = nextId_++,
                                     .request = request,
                                     .save = save,
                                     .resumeFileURL = resumeFileFor(options_.resumeRoot, request, save),
                                     .mimeType = std::move(mimeType),
                                     .state = State::paused,
                                     .totalBytesWritten = {},
                                     .totalBytesExpectedToWrite = {},
                                     .error = {}});
    // Ids come from nextId_ starting at 1 and are never reused, even after clear.
    resume(downloaders_.back().id);
    return downloaders_.back().id;
}

void DownloadManager::resume(int id)
{
    Downloder* d = get(id);
    // Paused and cancelled rows may be launched again; a started or done row is left as it is.
    if (!d || d->state == State::started || d->state == State::done)
        return;
    redirects_[id] = 0;
    // fromStart is false, so the transfer thread may continue the partial file if its resume data
    // allows it.
    launch(*d, d->request.absoluteString(), false);
}

void DownloadManager::launch(Downloder& d, const std::string& url, bool fromStart)
{
    DownloadTransfers::Job job;
    job.id = d.id;
    job.url = url;
    job.partial = d.partialFile();
    job.resumeFile = d.resumeFileURL;
    // The resume data always names the original request, even when url is a redirect's target, so
    // a later resume recognizes it.
    job.resumeUrl = d.request.absoluteString();
    job.caFile = options_.caFile;
    job.headers = {{"User-Agent", userAgent}, {"platform", "macOS"}};
    if (options_.cookies) {
        // Cookies are looked up for the address actually asked, so a redirect to another host
        // carries that host's cookies.
        if (auto at = Url::parse(url)) {
            const std::string cookie = options_.cookies(*at);
            if (!cookie.empty())
                job.headers.emplace_back("Cookie", cookie);
        }
    }
    job.mayResume = !fromStart;
    d.state = State::started;
    d.error.clear();
    // Decremented in ended; transferring reports true while this is above zero.
    ++running_[d.id];
    // Reported before the job leaves, so the row shows started before any progress can arrive.
    changed(d);
    transfers_->start(std::move(job));
}

void DownloadManager::pause(int id)
{
    Downloder* d = get(id);
    if (!d || d->state != State::started)
        return;
    d->state = State::paused;
    // The stop is asynchronous: the stopped outcome arrives later through ended, and until then
    // transferring stays true.
    transfers_->stop(id);
    changed(*d);
}

bool DownloadManager::toggle(int id)
{
    Downloder* d = get(id);
    if (!d)
        return false;
    switch (d->state) {
    case State::started: pause(id); return true;
    case State::paused:
    // A cancelled row is retried through resume, which continues the partial file when possible.
    case State::cancelled: resume(id); return true;
    case State::done: return false;
    }
    // Only reached for a value outside the four enumerators.
    return false;
}

void DownloadManager::clear()
{
    std::erase_if(downloaders_, [](const Downloder& d) { return d.state == State::done; });
    // Drops the launch counts of rows that no longer exist.
    std::erase_if(running_, [this](const auto& r) { return !find(r.first); });
}

void DownloadManager::pauseAll()
{
    // pause skips rows that are not started, so this is harmless for paused, cancelled or done
    // rows.
    for (auto& d : downloaders_)
        pause(d.id);
}

void DownloadManager::progressed(int id, DownloadTransfers::Progress progress)
{
    Downloder* d = get(id);
    // Reports that arrive after a pause are dropped; the bytes of a stopped transfer come with its
    // outcome instead.
    if (!d || d->state != State::started)
        return;
    d->totalBytesWritten = progress.written;
    d->totalBytesExpectedToWrite = progress.expected;
    changed(*d);
}

void DownloadManager::ended(int id, DownloadTransfers::Outcome outcome)
{
    using Kind = DownloadTransfers::Outcome::Kind;
    // Decremented before the lookup, so the count falls even for a row removed meanwhile.
    --running_[id];
    Downloder* d = get(id);
    if (!d)
        return;
    // A done outcome is honored even after a pause raced with the end of the transfer, so the file
    // is still moved into place. Any other outcome for a row no longer started only records the
    // written bytes.
    if (outcome.kind == Kind::stopped || (d->state != State::started && outcome.kind != Kind::done)) {
        // Paused: the bytes so far stay in the partial file.
        d->totalBytesWritten = outcome.progress.written;
        changed(*d);
        return;
    }
    switch (outcome.kind) {
    case Kind::redirect:
        // With the count at 10, the next redirect makes it 11 and the row is cancelled.
        if (++redirects_[id] > maxRedirects) {
            d->state = State::cancelled;
            d->error = "too many redirects";
            break;
        }
        // The new address is asked with mayResume true; resume data still names the original
        // request.
        launch(*d, outcome.location, false);
        return;
    case Kind::restart:
        // fromStart makes mayResume false, so no Range is sent and a 200 answer overwrites the
        // partial file.
        launch(*d, d->request.absoluteString(), true);
        return;
    case Kind::done: {
        d->totalBytesWritten = outcome.progress.written;
        // With no Content-Length the total becomes the written size, so the row reads 100%.
        d->totalBytesExpectedToWrite = outcome.progress.expected.value_or(outcome.progress.written);
        // Renamed within one folder, so an existing file is replaced in one step and never
        // lost first.
        std::error_code ec;
        std::filesystem::rename(d->partialFile(), d->save, ec);
        if (ec) {
            d->state = State::cancelled;
            d->error = "cannot save " + d->save.string() + ": " + ec.message();
        } else {
            d->state = State::done;
        }
        break;
    }
    case Kind::failed:
    case Kind::stopped:
        d->state = State::cancelled;
        d->error = outcome.error;
        break;
    }
    // Reached for a cancelled or done row; the redirect and restart branches reported through
    // launch instead.
    changed(*d);
}

void DownloadManager::changed(const Downloder& d)
{
    // onUpdate may be left empty.
    if (onUpdate)
        onUpdate(d);
}

} // namespace veyla
