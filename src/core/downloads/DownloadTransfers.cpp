/*
 * Runs every file transfer on one libcurl multi handle, in a thread owned by DownloadTransfers.
 * start and stop queue work under mutex_ and wake the thread. The thread swaps the queues out,
 * handles stops before starts, sets each new handle's Range through settleRange, then performs and
 * turns each finished handle into an Outcome. onHeader collects the current answer's status and
 * validators. On the first body byte, onWrite asks decide whether to append, overwrite, ignore or
 * abort, and only then opens the partial file and writes resume data. Progress and outcomes reach
 * the callbacks on this thread.
 */
#include "downloads/DownloadTransfers.h"

#include "storage/AtomicFile.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <strings.h>

namespace veyla {

// The state of one handle, owned by the thread's running map; curl's write and header callbacks
// get a raw pointer to it.
struct DownloadTransfers::Transfer {
    Job job;
    // Points at the owner's callback, which outlives every transfer because the destructor joins
    // the thread first.
    const DownloadTransfers::OnProgress* onProgress = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::FILE* file = nullptr;
    AnswerHead head;
    std::optional<std::int64_t> contentLength;
    // Set once, on the first body byte or, for an empty body, when the transfer completes.
    bool decided = false;
    ResumeDecision decision = ResumeDecision::refuse;
    std::int64_t base = 0; // bytes of the file before this answer's body
    // Body bytes of the current answer written to the file.
    std::int64_t received = 0;
    std::string writeError;
    // Starts at the clock's epoch, so the first written chunk is reported at once.
    std::chrono::steady_clock::time_point lastReport{};
    // Filled by curl through CURLOPT_ERRORBUFFER; preferred over the generic text for the error
    // code.
    char errorText[CURL_ERROR_SIZE] = {};

    // The easy handle is cleaned up before the header list it points at is freed.
    ~Transfer()
    {
        if (file)
            std::fclose(file);
        if (easy)
            curl_easy_cleanup(easy);
        if (headerList)
            curl_slist_free_all(headerList);
    }

    Progress progress() const
    {
        Progress p;
        // Appending to a 400-byte partial file with 100 of a 600-byte body received gives written
        // 500 and expected 1000.
        p.written = base + received;
        if (contentLength)
            p.expected = base + *contentLength;
        return p;
    }
};

namespace {

using Transfer = DownloadTransfers::Transfer;
using Job = DownloadTransfers::Job;

// Decimal and non-negative; no digits, overflow or a minus sign give nullopt. Trailing text is
// accepted, so "12 " gives 12.
std::optional<std::int64_t> number(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || v < 0)
        return std::nullopt;
    return v;
}

// curl calls this once per header line, status lines included, for every answer on the handle;
// returning n keeps the transfer going.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // "HTTP/1.1 206 Partial Content" gives the three characters after the first space, 206. An
    // unreadable code gives 0.
    if (line.rfind("HTTP/", 0) == 0) {
        t->head = AnswerHead{}; // a new answer (after 100 Continue)
        t->contentLength.reset();
        const auto space = line.find(' ');
        if (space != std::string::npos)
            t->head.status = number(line.substr(space + 1, 3)).value_or(0);
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    // Header names are compared without case; leading blanks of the value are dropped, and the
    // line break was already trimmed.
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (strcasecmp(name.c_str(), "ETag") == 0) {
        t->head.etag = value;
    } else if (strcasecmp(name.c_str(), "Last-Modified") == 0) {
        t->head.lastModified = value;
    } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        t->contentLength = number(value);
    } else if (strcasecmp(name.c_str(), "Content-Range") == 0) {
        // "bytes 100-999/1000"
        const auto space = value.find(' ');
        if (space != std::string::npos)
            t->head.rangeStart = number(value.substr(space + 1, value.find('-') - space - 1));
    }
    return n;
}

// The first body byte settles how the answer is written: only then is anything created on
// disk, so a refused certificate or an error page leaves no file behind.
bool decideAndOpen(Transfer* t)
{
    t->decided = true;
    // offset and recorded were set by settleRange for this answer; head holds only the last
    // answer's headers.
    t->decision = decide(t->job.offset, t->job.recorded, t->head);
    // refuse and restart open nothing, so an error page or a mismatched range leaves the disk
    // untouched.
    if (t->decision != ResumeDecision::append && t->decision != ResumeDecision::fromStart)
        return true;
    std::error_code ec;
    // A failed folder creation is not reported itself; fopen then fails and reports the write
    // error.
    std::filesystem::create_directories(t->job.partial.parent_path(), ec);
    t->base = t->decision == ResumeDecision::append ? t->job.offset : 0;
    // "ab" continues after the offset bytes already there; "wb" truncates the file for a whole
    // answer.
    t->file = std::fopen(t->job.partial.c_str(), t->decision == ResumeDecision::append ? "ab" : "wb");
    if (!t->file) {
        t->writeError = "cannot write " + t->job.partial.string() + ": " + std::strerror(errno);
        return false;
    }
    // The record carries this answer's validators, so a later resume sends those. A failed write
    // is only logged and the download goes on.
    ResumeData data{t->job.resumeUrl, t->head.etag, t->head.lastModified};
    std::filesystem::create_directories(t->job.resumeFile.parent_path(), ec);
    if (auto error = writeFileAtomically(t->job.resumeFile, data.toJson()))
        std::fprintf(stderr, "cannot write resume data %s: %s\n", t->job.resumeFile.c_str(), error.message().c_str());
    return true;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Returning a count other than n makes curl end the transfer with a write error; run reports
    // writeError or the restart instead of curl's code.
    if (!t->decided && !decideAndOpen(t))
        return 0;
    if (t->decision == ResumeDecision::restart)
        return 0; // ends this answer; the manager asks again from the start
    // A refused answer's body is read and thrown away, so run can judge it by its status.
    if (!t->file)
        return n; // an error page or a redirect's body: not the file
    if (std::fwrite(data, 1, n, t->file) != n) {
        t->writeError = "cannot write " + t->job.partial.string() + ": " + std::strerror(errno);
        return 0;
    }
    t->received += static_cast<std::int64_t>(n);
    const auto now = std::chrono::steady_clock::now();
    // Progress goes out at most every 100 ms; the final figure always comes with the outcome.
    if (now - t->lastReport > std::chrono::milliseconds(100)) {
        t->lastReport = now;
        (*t->onProgress)(t->job.id, t->progress());
    }
    return n;
}

// Only resume data of this very address continues a partial file; anything else (another
// address saved under the same name, a missing record, no validator) starts from zero.
void settleRange(Transfer* t)
{
    Job& job = t->job;
    // A restart has mayResume false, so no Range is sent and offset stays 0.
    if (job.mayResume) {
        auto recorded = ResumeData::read(job.resumeFile);
        std::error_code ec;
        const auto size = std::filesystem::file_size(job.partial, ec);
        // Resume needs a record naming this very address, one validator, and a readable partial
        // file that is not empty.
        if (recorded && recorded->url == job.resumeUrl && recorded->validator() && !ec && size > 0) {
            job.offset = static_cast<std::int64_t>(size);
            job.recorded = std::move(recorded);
            // A 400-byte partial file asks "Range: bytes=400-". If-Range lets a server whose file
            // changed send the whole file with 200, which decide treats as fromStart.
            t->headerList = curl_slist_append(t->headerList, ("Range: bytes=" + std::to_string(job.offset) + "-").c_str());
            t->headerList = curl_slist_append(t->headerList, ("If-Range: " + *job.recorded->validator()).c_str());
        }
    }
    // Set here on the thread, after the Range lines join the headers built in start.
    curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headerList);
}

void globalInit()
{
    static std::once_flag once;
    // curl_global_init runs once per process, however many instances are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

DownloadTransfers::DownloadTransfers(OnProgress onProgress, OnOutcome onOutcome)
    : onProgress_(std::move(onProgress)), onOutcome_(std::move(onOutcome))
{
    globalInit();
    multi_ = curl_multi_init();
    // The thread starts last, once multi_ exists.
    thread_ = std::thread([this] { run(); });
}

DownloadTransfers::~DownloadTransfers()
{
    {
        std::lock_guard lock(mutex_);
        // quit_ is read only under the same lock in run.
        quit_ = true;
    }
    // Wakes a curl_multi_poll that would otherwise wait up to a second, so join is quick.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    thread_.join();
    // Cleaned up after join, since the thread uses the handle until it leaves run.
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void DownloadTransfers::start(Job job)
{
    // Runs on the caller's thread and touches only the new Transfer until it is queued.
    auto t = std::make_unique<Transfer>();
    t->job = std::move(job);
    t->onProgress = &onProgress_;
    CURL* e = curl_easy_init();
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, t->job.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    // Redirects come back to the manager, which asks again with the cookies of the new address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    // Only http and https are allowed, so a redirect target or a request of another scheme fails.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // Ordinary certificate verification (curl's default), with an extra trust file when given.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (t->job.caFile)
        curl_easy_setopt(e, CURLOPT_CAINFO, t->job.caFile->c_str());
    // Local addresses never go through a proxy.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that moves nothing for a minute has died.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    // The pointer stays valid after the unique_ptr moves into the queue and the running map,
    // because the object itself never moves.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    for (const auto& [name, value] : t->job.headers)
        t->headerList = curl_slist_append(t->headerList, (name + ": " + value).c_str());
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(t));
    }
    // The handle is added to the multi handle only on the thread.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void DownloadTransfers::stop(int id)
{
    {
        std::lock_guard lock(mutex_);
        // An id that is not running when the stop is handled is skipped, with no outcome.
        stopping_.push_back(id);
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void DownloadTransfers::run()
{
    auto* multi = static_cast<CURLM*>(multi_);
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    // Removes the handle and closes the file before reporting. A failed close on a done transfer
    // becomes failed, since buffered bytes may be lost. The Transfer, and with it the easy handle,
    // is destroyed when this returns.
    auto finish = [&](std::unique_ptr<Transfer> t, Outcome outcome) {
        curl_multi_remove_handle(multi, t->easy);
        if (t->file) {
            if (std::fclose(t->file) != 0 && outcome.kind == Outcome::Kind::done) {
                outcome.kind = Outcome::Kind::failed;
                outcome.error = "cannot write " + t->job.partial.string() + ": " + std::strerror(errno);
            }
            t->file = nullptr;
        }
        outcome.progress = t->progress();
        onOutcome_(t->job.id, std::move(outcome));
    };
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> incoming;
        std::vector<int> stopping;
        {
            std::lock_guard lock(mutex_);
            // Work still queued at quit is not started and is destroyed with the object.
            if (quit_)
                break;
            incoming.swap(incoming_);
            stopping.swap(stopping_);
        }
        // Stops first: a paused transfer closes its file before a resumed one measures it.
        for (int id : stopping) {
            // Searched by job id, since running is keyed by easy handle.
            auto it = std::find_if(running.begin(), running.end(), [id](const auto& r) { return r.second->job.id == id; });
            if (it == running.end())
                continue;
            auto t = std::move(it->second);
            running.erase(it);
            Outcome o;
            o.kind = Outcome::Kind::stopped;
            finish(std::move(t), std::move(o));
        }

        for (auto& t : incoming) {
            // Measures the partial file here, after this round's stops have closed theirs.
            settleRange(t.get());
            CURL* e = t->easy;
            if (curl_multi_add_handle(multi, e) != CURLM_OK) {
                Outcome o;
                o.error = "could not start the transfer";
                // The default outcome kind is failed; the Transfer is destroyed at the end of this
                // iteration.
                onOutcome_(t->job.id, std::move(o));
                continue;
            }
            running.emplace(e, std::move(t));
        }
        int still = 0;
        // Drives every handle without blocking; finished ones show up in curl_multi_info_read.
        curl_multi_perform(multi, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            auto it = running.find(msg->easy_handle);
            if (it == running.end())
                continue;
            auto t = std::move(it->second);
            running.erase(it);
            Outcome o;
            const CURLcode code = msg->data.result;
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            // With an empty body the write callback never ran, so decide now; a 200 with no bytes
            // then creates an empty partial file for the rename.
            if (!t->decided && code == CURLE_OK)
                decideAndOpen(t.get()); // an empty body
            // Checked in this order: write error, restart decision, curl error, redirect, 416,
            // other status, done. A restart ends with curl's write error, so it must be checked
            // before the code.
            if (!t->writeError.empty()) {
                o.error = t->writeError;
            } else if (t->decided && t->decision == ResumeDecision::restart) {
                o.kind = Outcome::Kind::restart;
            } else if (code != CURLE_OK) {
                // A refused certificate, a timeout or the one-minute stall all land here.
                o.error = t->errorText[0] ? t->errorText : curl_easy_strerror(code);
            } else if (status >= 300 && status < 400) {
                char* location = nullptr;
                curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
                if (location) {
                    o.kind = Outcome::Kind::redirect;
                    o.location = location;
                } else {
                    o.error = "the server answered " + std::to_string(status) + " without a new address";
                }
            } else if (status == 416 && t->job.offset > 0) {
                o.kind = Outcome::Kind::restart; // the range no longer fits the file
            } else if (status != 200 && status != 206) {
                o.error = "the server answered " + std::to_string(status);
            } else {
                o.kind = Outcome::Kind::done;
            }
            finish(std::move(t), std::move(o));
        }
        // Waits up to one second for socket activity or curl_multi_wakeup from start, stop or the
        // destructor.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // At quit, running transfers get no outcome; their files are closed here and the Transfers are
    // destroyed with the map.
    for (auto& [easy, t] : running) {
        curl_multi_remove_handle(multi, easy);
        if (t->file) {
            std::fclose(t->file);
            t->file = nullptr;
        }
    }
}

} // namespace veyla
