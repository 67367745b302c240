/*
 * Runs HTTP requests on one background thread over a libcurl multi handle. start() builds a
 * Transfer with all its options on the caller's thread, queues it under mutex_ and wakes the
 * worker; run() moves queued transfers into at most maxRunning running ones, drives them and calls
 * each Transfer's done with its Result on the worker thread. The read, seek, write and header
 * callbacks fill the Transfer that curl passes back as user data. The destructor sets stop_, wakes
 * and joins the worker, then frees the multi handle.
 */
#include "network/CurlTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <strings.h>
#include <map>

namespace veyla {

// Owns the easy handle and its header list and frees both with itself; run() takes the handle out
// of the multi handle before that.
struct CurlTransport::Transfer {
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::shared_ptr<const HTTPBody> body;
    std::optional<HTTPBody::Stream> stream;
    bool streamBroken = false;
    std::size_t maxBody = 0;
    PastLimit past = PastLimit::truncate;
    bool tooLarge = false;
    Result result;
    Done done;
    // curl writes its message here, so the buffer lives in the same object as the easy handle that
    // points at it.
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (headerList)
            curl_slist_free_all(headerList);
    }
};

namespace {

std::size_t onRead(char* out, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<CurlTransport::Transfer*>(user);
    // A failed read aborts the upload, and run() reports it as a body file that changed.
    auto n = t->stream->read(out, size * count);
    if (!n) {
        t->streamBroken = true;
        return CURL_READFUNC_ABORT;
    }
    return *n;
}

// Curl rewinds when it must send the body again (a redirect keeping the method, a reused
// connection that died); the body is then opened afresh.
int onSeek(void* user, curl_off_t offset, int origin)
{
    auto* t = static_cast<CurlTransport::Transfer*>(user);
    if (offset != 0 || origin != SEEK_SET || !t->body)
        return CURL_SEEKFUNC_CANTSEEK;
    t->stream = t->body->open();
    return CURL_SEEKFUNC_OK;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<CurlTransport::Transfer*>(user);
    const std::size_t n = size * count;
    auto& body = t->result.body;
    // maxBody 0 means no limit. Past the limit, fail stops the transfer by returning less than
    // given, while truncate drops the chunk and marks the result, e.g. limit 10 with 8 stored and
    // a 4-byte chunk.
    if (t->maxBody == 0 || body.size() + n <= t->maxBody) {
        body.append(data, n);
    } else if (t->past == CurlTransport::PastLimit::fail) {
        t->tooLarge = true;
        return 0; // stops the transfer
    } else {
        t->result.truncated = true;
    }
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<CurlTransport::Transfer*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    // Line endings are stripped so header values carry no trailing CR.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        t->result.headers.clear(); // a new response (after a redirect or 100 Continue)
        return n;
    }
    auto colon = line.find(':');
    // Lines without a colon, such as the blank line ending the headers, are ignored; names keep
    // their case and values lose leading blanks.
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        t->result.headers.emplace_back(line.substr(0, colon), value);
    }
    return n;
}

void globalInit()
{
    static std::once_flag once;
    // The global init must run before other curl use; call_once runs it once however many
    // transports are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlTransport::CurlTransport()
{
    globalInit();
    multi_ = curl_multi_init();
    // The worker starts after multi_ exists because run() reads it at once.
    thread_ = std::thread([this] { run(); });
}

CurlTransport::~CurlTransport()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The wakeup ends a curl_multi_poll wait, so the worker sees stop_ without waiting out its
    // second.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    thread_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CurlTransport::start(const HTTPRequest& request, std::size_t maxBody, Done done, PastLimit past)
{
    auto t = std::make_unique<Transfer>();
    t->done = std::move(done);
    t->maxBody = maxBody;
    t->past = past;
    t->body = request.body;
    CURL* e = curl_easy_init();
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals, which a handle driven off the main thread needs.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // Addresses can come from outside (a picture address in a link, an answer's redirect):
    // nothing but http and https is spoken, so no local file or other service is reached.
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    if (past == PastLimit::fail && maxBody > 0) // an announced length past the limit fails before the body
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
    // Loopback addresses never go through a proxy.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // The timeout is an idle limit: connecting, or no byte moving for that long.
    const long seconds = static_cast<long>(request.timeout.count());
    // One number sets both limits, e.g. 30 gives 30 s to connect and aborts once under 1 byte a
    // second has moved for 30 s.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

    // Only the request's own headers go out: curl's defaults are switched off.
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        t->headerList = curl_slist_append(t->headerList, (name + ": " + value).c_str());
        if (strcasecmp(name.c_str(), "Content-Type") == 0)
            hasContentType = true;
    }
    // Empty values remove curl's Accept and Expect headers; without Expect the body is sent
    // without waiting for 100 Continue.
    t->headerList = curl_slist_append(t->headerList, "Accept:");
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    // Content-Type is removed only when the request sets none, which drops the form type curl adds
    // to a POST.
    if (!hasContentType)
        t->headerList = curl_slist_append(t->headerList, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && !request.body) {
        // A custom "HEAD" would still wait for the body the headers announce.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // Any other method goes out as a POST with its verb replaced, so it can carry a body.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (request.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body) {
            t->stream = request.body->open();
            // The body's size is announced up front and its bytes come through onRead.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->stream->size()));
            curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(e, CURLOPT_READDATA, t.get());
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
        } else {
            // A body-less request of another method sends an empty body of length zero.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        }
    }

    {
        std::lock_guard lock(mutex_);
        // Moving the unique_ptr keeps the Transfer at the same address, so the pointers given to
        // curl as user data stay valid.
        incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CurlTransport::run()
{
    auto* multi = static_cast<CURLM*>(multi_);
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    std::deque<std::unique_ptr<Transfer>> waiting;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                break;
            for (auto& t : incoming_)
                waiting.push_back(std::move(t));
            incoming_.clear();
        }
        // maxRunning caps the transfers in flight; the rest wait in arrival order.
        while (running.size() < maxRunning && !waiting.empty()) {
            auto t = std::move(waiting.front());
            waiting.pop_front();
            CURL* e = t->easy;
            if (curl_multi_add_handle(multi, e) != CURLM_OK) {
                t->result.error = "could not start the transfer";
                // done runs on the worker thread.
                t->done(std::move(t->result));
                continue;
            }
            running.emplace(e, std::move(t));
        }

        int still = 0;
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
            curl_multi_remove_handle(multi, t->easy);
            const CURLcode code = msg->data.result;
            if (code != CURLE_OK) {
                // curl's detailed message is preferred over the generic text for the code.
                std::string text = t->errorText[0] ? t->errorText : curl_easy_strerror(code);
                if (t->streamBroken)
                    text = "a file of the request body changed while it was sent";
                // A too-large answer and an unsupported protocol are marked refused, and their
                // partial body and headers are cleared.
                if (t->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
                    text = "the answer is larger than " + std::to_string(t->maxBody) + " bytes";
                    t->result.refused = true;
                } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
                    text = "only http and https addresses are fetched (" + text + ")";
                    t->result.refused = true;
                }
                if (t->result.refused) {
                    t->result.body.clear();
                    t->result.headers.clear();
                }
                t->result.error = text;
            } else {
                // The status code is read only when the transfer succeeded.
                curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->result.statusCode);
            }
            t->done(std::move(t->result));
        }
        // A finished transfer frees its place at once for the next one that waits.
        if (!waiting.empty() && running.size() < maxRunning)
            continue;
        // Waits for socket activity, a wakeup from start() or the destructor, or at most 1000 ms.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // On stop, transfers still running or waiting are freed without their done being called.
    for (auto& [e, t] : running)
        curl_multi_remove_handle(multi, e);
    running.clear();
}

} // namespace veyla
