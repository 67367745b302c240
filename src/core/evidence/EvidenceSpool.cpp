/*
 * Makes uploads durable before they are sent. Each request's manifest and small parts are sealed
 * into a journal row, and large parts go into encrypted spool files; consumed source files are
 * removed only after the row is committed. keep works on the caller's thread. When a main loop is
 * given, keepThen, keepFrames and keepComposed hand Jobs to a worker thread, which prepares and
 * commits them in batches through process and posts each Outcome to deliver on the loop. live_
 * tracks kept uploads until accepted removes their row, so a refused one can be reused;
 * framesByVideo_ links a frames row to the video that will replace it. restore and unsealFrames
 * turn rows back into requests or frame folders.
 */
#include "evidence/EvidenceSpool.h"

#include "evidence/SpoolKey.h"
#include "model/JsonReaders.h"
#include "platform/MainLoop.h"
#include "platform/UserFolders.h"

#include <openssl/rand.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veyla::evidence {

namespace fs = std::filesystem;

namespace {

// Passed to both sealRecord and openRecord, so the manifest record and the parts record are each
// opened with the context they were sealed with.
constexpr std::string_view manifestContext = "veyla evidence manifest 1";
constexpr std::string_view partsContext = "veyla evidence parts 1";
// A spool file nobody names is removed only once it is this old: another client process
// may be between sealing it and writing its journal row.
constexpr auto orphanAge = std::chrono::minutes(5);
// Uploads sealed and committed together at most.
constexpr std::size_t batchLimit = 8;

// Makes the folder's entries, that is new file names, durable; false when the folder cannot be
// opened or the sync fails.
bool syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Keeps order and duplicates, since headers and parameters are lists rather than maps; pairsOf is
// the inverse and throws on a malformed element, which restore catches.
Json pairs(const std::vector<std::pair<std::string, std::string>>& list)
{
    Json out = Json::array();
    for (const auto& [k, v] : list)
        out.push_back(Json::array({k, v}));
    return out;
}

std::vector<std::pair<std::string, std::string>> pairsOf(const Json& j)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : j)
        out.emplace_back(p.at(0).get<std::string>(), p.at(1).get<std::string>());
    return out;
}

// The checks run in this order, and the first part that matches decides: answers, then any copied
// upload, then report.csv, then a name ending in ".mp4" that is longer than ".mp4" itself. A
// consumed upload with parts "a.jpg" and "clip.mp4" is "video"; everything else is "picture".
std::string kindOf(const HTTPRequest& request, UploadKeeper::Source source)
{
    const auto& body = request.body;
    if (body && body->answersExamMode)
        return "answers";
    if (source == UploadKeeper::Source::copy)
        return "file";
    if (body && body->files)
        for (const auto& f : *body->files) {
            if (f.fileName == "report.csv")
                return "report";
            if (f.fileName.size() > 4 && f.fileName.ends_with(".mp4"))
                return "video";
        }
    return "picture";
}

// The whole of a small file; nothing when it cannot be read whole.
std::optional<std::string> readWhole(const fs::path& file, std::uint64_t size)
{
    // Fails when fewer than `size` bytes arrive, and also when more follow: a 10-byte size read
    // from a file that has grown to 12 bytes gives nothing.
    std::ifstream in(file, std::ios::binary);
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return bytes;
}

std::string sizeText(std::uint64_t bytes)
{
    char text[64];
    // Binary units with one decimal above 1023 bytes, e.g. 1536 gives "1.5 KB".
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

} // namespace

std::optional<EvidenceSpool::PlainFile> EvidenceSpool::PlainFile::of(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // A snapshot of device, inode, size and modification time to the nanosecond; nothing when stat
    // fails.
    return PlainFile{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void EvidenceSpool::PlainFile::removeIfUnchanged() const
{
    // A file its maker has written again under the same name is new evidence, not this one.
    if (const auto now = of(path); now && now->device == device && now->inode == inode && now->size == size &&
                                   now->seconds == seconds && now->nanoseconds == nanoseconds) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

std::unique_ptr<EvidenceSpool> EvidenceSpool::open(Options options, std::string& error)
{
    // Empty options fall back to default places; the key is loaded or made before anything touches
    // the spool folder.
    if (options.journalFile.empty())
        options.journalFile = Journal::defaultFile();
    if (options.spoolFolder.empty())
        options.spoolFolder = platform::stateFolder() / "veyla" / "spool";
    if (options.keyFile.empty())
        options.keyFile = SpoolKey::defaultFile();
    auto key = SpoolKey::loadOrCreate(options.keyFile, error);
    if (!key)
        return nullptr;
    std::error_code ec;
    fs::create_directories(options.spoolFolder, ec);
    // Owner-only permissions, set again on every open; a failure only counts if the folder does
    // not exist afterwards.
    fs::permissions(options.spoolFolder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!fs::is_directory(options.spoolFolder)) {
        error = "Cannot make the evidence spool " + options.spoolFolder.string();
        return nullptr;
    }
    auto journal = Journal::open(options.journalFile, error);
    if (!journal)
        return nullptr;
    std::unique_ptr<EvidenceSpool> spool(new EvidenceSpool(std::move(options), *key, std::move(journal)));
    // Orphans are swept and the compose folder cleared before the worker starts, so neither races
    // a batch.
    spool->sweepOrphans();
    // Frames a composition left in the clear (killed while ffmpeg worked) go: their sealed copies remain.
    fs::remove_all(spool->composeFolder(), ec);
    // Without a loop no worker exists, and every keep, submit and removal is processed on the
    // caller's thread.
    if (spool->options_.loop)
        spool->worker_ = std::thread([s = spool.get()] { s->work(); });
    return spool;
}

EvidenceSpool::EvidenceSpool(Options options, SpoolKeyBytes key, std::unique_ptr<Journal> journal)
    : options_(std::move(options)), key_(key), journal_(std::move(journal))
{
    // run_ is 16 hex characters tagging every row this process writes; earlier() returns the rows
    // whose tag differs.
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : bytes) {
        run_ += hex[b >> 4];
        run_ += hex[b & 15];
    }
}

EvidenceSpool::~EvidenceSpool()
{
    if (worker_.joinable()) {
        // What was handed over is still made durable; the next start sends it.
        {
            std::lock_guard lock(mutex_);
            // work returns only when both queues are empty, so jobs already handed over are still
            // committed; outcomes it posts after this object is gone are skipped by the alive_
            // check, and their done callbacks do not run.
            stopping_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }
}

void EvidenceSpool::log(const std::string& line) const
{
    if (options_.log)
        options_.log(line);
}

std::string EvidenceSpool::newName() const
{
    // 24 random hex characters plus ".vsp"; sweepOrphans and restore accept any name a row lists.
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string name;
    for (unsigned char b : bytes) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + ".vsp";
}

void EvidenceSpool::sweepOrphans()
{
    std::set<std::string> named;
    // Every spool file named by any journal row, from this run or an earlier one.
    for (const auto& e : journal_->entries())
        named.insert(e.files.begin(), e.files.end());
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(options_.spoolFolder, ec)) {
        const auto name = item.path().filename().string();
        std::error_code timeError;
        const auto written = fs::last_write_time(item.path(), timeError);
        // Named files, files whose time cannot be read, and files younger than orphanAge stay: one
        // written 2 minutes ago survives, one written 6 minutes ago goes.
        if (named.count(name) || timeError || now - written < orphanAge)
            continue;
        std::error_code ignored;
        fs::remove(item.path(), ignored);
    }
}

void EvidenceSpool::warnDiskFull(const std::error_code& error)
{
    log("Evidence spool: " + error.message() + "; the upload is sent without a durable copy");
    // Every error is logged, but only a full disk calls diskFull, and only once for the life of
    // this spool.
    if (error != std::errc::no_space_on_device || diskFullWarned_)
        return;
    diskFullWarned_ = true;
    if (options_.diskFull)
        options_.diskFull();
}

void EvidenceSpool::removeFiles(const std::vector<std::string>& files) const
{
    for (const auto& f : files) {
        std::error_code ignored;
        fs::remove(spoolPath(f), ignored);
    }
}

void EvidenceSpool::removeEntry(std::int64_t id, std::optional<std::vector<std::string>> files)
{
    // With a worker the removal waits for its next batch; files left unset are looked up in
    // process before the row goes.
    if (worker_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            removals_.push_back(Removal{id, std::move(files)});
        }
        wake_.notify_one();
        return;
    }
    deliver(process({}, {Removal{id, std::move(files)}}));
}

std::optional<UploadKeeper::Ticket> EvidenceSpool::reuse(HTTPRequest& request, Source source)
{
    if (!request.body || !request.body->files || request.body->files->size() != 1)
        return std::nullopt;
    const auto& part = request.body->files->front();
    if (!part.url)
        return std::nullopt;
    std::error_code ec;
    // Only a request with exactly one file part given by path can reuse a kept upload.
    const bool present = fs::exists(*part.url, ec);
    // A consumed file that is back holds new evidence; a student's file is the same file.
    if (present && source == Source::consume)
        return std::nullopt;
    // The first live upload that is not in flight and matches origin, address and file name is
    // taken; a refused upload becomes eligible again through refused().
    for (auto& [ticket, live] : live_) {
        if (live.inFlight || live.origin != part.url->string() || live.url != request.url || live.fileName != part.fileName ||
            !live.body)
            continue;
        if (!live.body->files || live.body->files->size() != 1)
            continue;
        // Only the part's bytes come from the kept upload: the new request's body carries the
        // boundary its Content-Type header names.
        auto body = std::make_shared<HTTPBody>(*request.body);
        // The new request's body is copied, and only the part's bytes, stream source or path are
        // taken from the kept upload.
        auto& file = body->files->front();
        const auto& kept = live.body->files->front();
        file.url = kept.url;
        file.source = kept.source;
        file._data = kept._data;
        request.body = body;
        // Marked in flight, so a second identical request gets a fresh row instead of sharing this
        // ticket.
        live.inFlight = true;
        return ticket;
    }
    return std::nullopt;
}

EvidenceSpool::Job EvidenceSpool::makeJob(HTTPRequest request, Source source, std::function<void(Ticket, HTTPRequest)> done)
{
    Job job;
    job.source = source;
    job.done = std::move(done);
    if (request.body && request.body->files && source == Source::consume) {
        // A small consumed file is taken in at once: its maker may write the next one under
        // the same name before the worker gets to it. The file itself stays until its copy is
        // durable, and goes then only if it is still the one that was read.
        auto body = std::make_shared<HTTPBody>(*request.body);
        for (auto& part : *body->files) {
            std::error_code ec;
            // Only regular files no larger than inlineLimit are taken in; larger ones stay as
            // paths and are sealed by the worker from the file itself.
            if (!part.url || !fs::is_regular_file(*part.url, ec) || fs::file_size(*part.url, ec) > options_.inlineLimit)
                continue;
            const auto identity = PlainFile::of(*part.url);
            auto bytes = readWhole(*part.url, fs::file_size(*part.url, ec));
            if (!bytes || !identity)
                continue;
            // With several taken parts, origin ends as the last one's path; prepare may overwrite
            // it with a part still given by path.
            job.origin = part.url->string();
            job.taken.push_back(*identity);
            part._data = std::move(*bytes);
            part.url.reset();
        }
        request.body = body;
    }
    job.request = std::move(request);
    return job;
}

void EvidenceSpool::prepare(Job& job) const
{
    const HTTPRequest& request = job.request;
    Json manifest;
    manifest["method"] = request.method;
    const auto& base = options_.serverAddress;
    // A URL under the server address is stored relative to it, so restore joins it to the address
    // current then: base "B" and URL "B/upload" store path "/upload".
    if (!base.empty() && request.url.rfind(base, 0) == 0)
        manifest["path"] = request.url.substr(base.size());
    else
        manifest["url"] = request.url;
    manifest["headers"] = pairs(request.headers);
    manifest["timeout"] = request.timeout.count();

    std::vector<std::string>& written = job.entry.files;
    std::uint64_t bytes = 0;
    std::string origin = job.origin;
    std::string inlined; // the small parts' plain bytes, sealed into the row as one record
    // Undoes a partly prepared job: its spool files go and the upload is sent without a durable
    // copy. An empty error marks it unkept without warning about the disk.
    auto unkept = [&](std::error_code error) {
        removeFiles(written);
        written.clear();
        job.error = error;
        job.unkept = true;
    };
    // A small part goes sealed into the row; a large one into a spool file of its own.
    // `plain`: the bytes of a small file, which the request then sends from memory.
    auto store = [&](const std::optional<std::string>& data, const std::optional<fs::path>& file, Json& out,
                     std::optional<std::string>* plainOut) -> std::error_code {
        std::error_code ec;
        // `bytes` totals plain sizes, inline and spooled alike, and becomes the entry's byte
        // count.
        const std::uint64_t size = data ? data->size() : fs::file_size(*file, ec);
        if (ec)
            return ec;
        bytes += size;
        // Inline parts are laid end to end in `inlined` and addressed by offset: a 300-byte part
        // then a 200-byte part get at 0 and at 300.
        if (size <= options_.inlineLimit) {
            // Room is checked for the sealed size of this part alone, before the whole parts
            // record is sealed.
            if (options_.room && !options_.room(SpoolCipher::sealedSize(size)))
                return std::make_error_code(std::errc::no_space_on_device);
            out["at"] = inlined.size();
            out["size"] = size;
            if (data) {
                inlined += *data;
            } else {
                auto plain = readWhole(*file, size);
                if (!plain)
                    return std::make_error_code(std::errc::io_error);
                inlined += *plain;
                if (plainOut)
                    *plainOut = std::move(plain);
            }
            return {};
        }
        const std::string name = newName();
        const auto target = spoolPath(name);
        // Spool files are sealed straight from memory or from the source file, and are given the
        // same room check.
        const auto error = data ? SpoolCipher::sealData(key_, *data, target, options_.room)
                                : SpoolCipher::sealFile(key_, *file, target, options_.room);
        if (error)
            return error;
        written.push_back(name);
        out["spool"] = name;
        return {};
    };
    // The part as the request sends it: from the row's plain bytes or streamed from the spool.
    auto sourceOf = [&](const Json& stored) -> std::shared_ptr<SpoolCipher::Source> {
        if (!stored.contains("spool"))
            return nullptr;
        return std::make_shared<SpoolCipher::Source>(key_, spoolPath(stored.at("spool").get<std::string>()));
    };

    if (request.body) {
        auto body = std::make_shared<HTTPBody>(*request.body);
        Json b;
        // A body without a multipart boundary is stored with a null boundary, and restore reads
        // that back as URL-encoded.
        b["boundary"] = body->contentType.boundary() ? Json(*body->contentType.boundary()) : Json();
        if (body->parameters)
            b["parameters"] = pairs(*body->parameters);
        if (body->parametersExamMode) {
            Json p = Json::array();
            for (const auto& [k, v] : *body->parametersExamMode)
                p.push_back(Json::array({k, v}));
            b["parametersExamMode"] = p;
        }
        if (body->answersExamMode)
            b["answersExamMode"] = *body->answersExamMode;
        if (body->filesAnswers) {
            Json list = Json::array();
            for (auto& [key, file] : *body->filesAnswers) {
                std::error_code ec;
                // An answer whose file is already a stream, or whose path is not a regular file,
                // leaves the whole upload unkept.
                if (file.source || (file.url && !fs::is_regular_file(*file.url, ec)))
                    return unkept({}); // sent as it is: an answer without its file is left out, as it always was
                Json stored{{"key", key}, {"fileName", file.fileName}};
                if (const auto error = file.url ? store(std::nullopt, file.url, stored, nullptr) : store(file.data, std::nullopt, stored, nullptr))
                    return unkept(error);
                // The recorded answer stays the student's: copied, never consumed.
                if (auto source = sourceOf(stored)) {
                    file.url.reset();
                    file.source = source;
                }
                list.push_back(std::move(stored));
            }
            b["filesAnswers"] = list;
        }
        if (body->files) {
            Json list = Json::array();
            for (auto& part : *body->files) {
                std::error_code ec;
                // A frames job stores only the first part given by path: its frames replace the
                // whole files list, and the loop ends here.
                if (job.frames && part.url) {
                    // The video is still to be made: its frames, read when they were handed
                    // over, are kept in its place.
                    Json list = Json::array();
                    for (const auto& [name, bytes] : job.frameBytes) {
                        Json stored{{"name", name}};
                        if (const auto error = store(bytes, std::nullopt, stored, nullptr))
                            return unkept(error);
                        list.push_back(std::move(stored));
                    }
                    // Without any frame there is nothing to compose, so the upload goes unkept.
                    if (list.empty())
                        return unkept({});
                    // Origin is the path the video will have, which process maps to this row in
                    // framesByVideo_.
                    origin = part.url->string();
                    list = Json::array({Json{{"key", part.key}, {"fileName", part.fileName}, {"frames", std::move(list)}}});
                    b["files"] = list;
                    break;
                }
                if ((!part._data && !part.url) || (part.url && !fs::is_regular_file(*part.url, ec)))
                    return unkept({}); // sent as it is: a part without its file is left out, as it always was
                Json stored{{"key", part.key}, {"fileName", part.fileName}};
                std::optional<std::string> plain;
                // The identity is taken before the file is read, so removeIfUnchanged later
                // compares against the file as it was sealed.
                const auto identity = part.url && job.source == Source::consume ? PlainFile::of(*part.url) : std::nullopt;
                if (const auto error = store(part._data, part.url, stored, &plain))
                    return unkept(error);
                if (part.url) {
                    origin = part.url->string();
                    if (identity)
                        job.consumed.push_back(*identity);
                    if (auto source = sourceOf(stored)) {
                        part.url.reset();
                        part.source = source;
                    } else if (plain) {
                        part.url.reset();
                        part._data = std::move(plain);
                    }
                }
                list.push_back(std::move(stored));
            }
            if (!job.frames)
                b["files"] = list;
        }
        manifest["body"] = b;
        job.body = body;
    }
    job.entry.run = run_;
    // Manifest and inline parts are sealed separately; an entry with no inline parts keeps `parts`
    // empty, which restore and unsealFrames treat as none.
    job.entry.kind = job.frames ? "frames" : kindOf(request, job.source);
    job.entry.bytes = bytes;
    job.entry.origin = origin;
    job.entry.manifest = SpoolCipher::sealRecord(key_, manifest.dump(), manifestContext);
    if (!inlined.empty())
        job.entry.parts = SpoolCipher::sealRecord(key_, inlined, partsContext);
}

EvidenceSpool::Outcome EvidenceSpool::process(std::vector<Job> jobs, std::vector<Removal> removals)
{
    // The worker's batches and a caller's `keep` take turns: they share the frames map and the journal's writer.
    std::lock_guard lock(processing_);
    Outcome out;
    bool wroteFiles = false;
    for (auto& job : jobs) {
        try {
            // A throw from preparing leaves the job unkept with its log line but no error, so it
            // never triggers the disk-full warning.
            prepare(job);
        } catch (const std::exception& e) {
            removeFiles(job.entry.files);
            job.entry.files.clear();
            job.unkept = true;
            out.logs.push_back(std::string("Evidence spool: ") + e.what() + "; the upload is sent without a durable copy");
        }
        wroteFiles = wroteFiles || !job.entry.files.empty();
    }
    // One sync makes every new spool name durable; the files themselves were synced as written.
    if (wroteFiles && !syncFolder(options_.spoolFolder))
        for (auto& job : jobs)
            if (!job.unkept && !job.entry.files.empty()) {
                removeFiles(job.entry.files);
                job.entry.files.clear();
                job.unkept = true;
                job.error = std::make_error_code(std::errc::io_error);
            }
    for (auto& removal : removals)
        if (!removal.files) {
            const auto entry = journal_->find(removal.id);
            removal.files = entry ? entry->files : std::vector<std::string>{};
        }

    std::vector<const Journal::Entry*> added;
    std::vector<Job*> adding;
    for (auto& job : jobs)
        if (!job.unkept) {
            added.push_back(&job.entry);
            adding.push_back(&job);
        }
    std::vector<std::int64_t> removed;
    for (const auto& r : removals)
        removed.push_back(r.id);
    // A composed video takes over its frames' entry in the same commit.
    std::vector<std::int64_t> replaced;
    std::vector<std::string> replacedFiles;
    for (auto* job : adding) {
        // A video reaching the spool normally also takes over the frames row kept for the same
        // path, unless it is a frames job itself.
        if (!job->replaces)
            if (auto it = framesByVideo_.find(job->entry.origin); it != framesByVideo_.end() && !job->frames)
                job->replaces = it->second;
        if (job->replaces) {
            replaced.push_back(job->replaces);
            if (const auto frames = journal_->find(job->replaces))
                replacedFiles.insert(replacedFiles.end(), frames->files.begin(), frames->files.end());
        }
    }
    auto both = removed;
    both.insert(both.end(), replaced.begin(), replaced.end());

    // Adds, removals and replacements go in one commit, so a video and its frames never both
    // vanish or both stay.
    auto ids = journal_->commit(added, both);
    bool removalsDone = ids.has_value();
    // Example: on a full disk the first commit fails; committing removals alone frees room, and
    // the rows are tried again with only their replacements. Without removals there is no second
    // try.
    if (!ids && !removed.empty()) {
        // A full disk may refuse the new rows; the removals still go through, and make room.
        removalsDone = journal_->commit({}, removed).has_value();
        if (!added.empty())
            ids = journal_->commit(added, replaced);
    }
    if (ids) {
        // Frames files are deleted only after the video that replaces them is committed.
        removeFiles(replacedFiles);
        for (auto* job : adding) {
            if (job->replaces)
                std::erase_if(framesByVideo_, [&](const auto& item) { return item.second == job->replaces; });
        }
    }
    if (!removalsDone && !removed.empty())
        out.logs.push_back("Evidence journal: cannot remove " + std::to_string(removed.size()) + " entries: " + journal_->lastError());
    if (removalsDone)
        for (const auto& r : removals)
            removeFiles(*r.files);
    if (!ids && !added.empty()) {
        out.logs.push_back("Evidence journal: " + journal_->lastError());
        // The journal's error text decides the reported error: text containing "full" becomes
        // no_space_on_device, anything else io_error.
        const bool full = journal_->lastError().find("full") != std::string::npos;
        for (auto* job : adding) {
            removeFiles(job->entry.files);
            job->entry.files.clear();
            job->unkept = true;
            job->error = full ? std::make_error_code(std::errc::no_space_on_device) : std::make_error_code(std::errc::io_error);
        }
    } else if (ids) {
        for (std::size_t i = 0; i < adding.size(); ++i) {
            // Tickets are the new row ids, taken by position in the order `added` was passed to
            // commit.
            adding[i]->ticket = static_cast<Ticket>((*ids)[i]);
            adding[i]->entry.id = (*ids)[i];
            if (adding[i]->frames) {
                framesByVideo_[adding[i]->entry.origin] = (*ids)[i];
                // A frames row records the video path it waits for, and its plain files are not
                // removed.
                continue; // the frames stay for ffmpeg; the composition deletes them
            }
            // Only now that its durable copy is on the disk does the plain file go.
            for (const auto& plain : adding[i]->consumed)
                plain.removeIfUnchanged();
            for (const auto& plain : adding[i]->taken)
                plain.removeIfUnchanged();
        }
    }
    out.jobs = std::move(jobs);
    return out;
}

void EvidenceSpool::deliver(Outcome outcome)
{
    for (const auto& line : outcome.logs)
        log(line);
    for (auto& job : outcome.jobs) {
        // Balances the videosKeeping_ increments in keep, keepThen and keepComposed; frames jobs
        // are counted on neither side.
        if (!job.frames && kindOf(job.request, job.source) == "video")
            --videosKeeping_;
        if (job.unkept) {
            // Sent from memory, so what was taken in need not wait on the disk in the clear.
            for (const auto& plain : job.taken)
                plain.removeIfUnchanged();
            if (job.error)
                warnDiskFull(job.error);
        } else if (!job.frames) {
            // A kept upload is sent from its sealed copy or from memory, and is recorded in live_
            // as in flight until accepted or refused.
            job.request.body = job.body;
            const auto* first = job.body && job.body->files && !job.body->files->empty() ? &job.body->files->front() : nullptr;
            live_[job.ticket] = Live{job.entry.origin, job.request.url, first ? first->fileName : std::string(), job.entry.kind, job.body, true};
        }
        // An unkept job's done still runs, with its default ticket and the request it came with.
        if (job.done)
            job.done(job.ticket, std::move(job.request));
    }
}

void EvidenceSpool::work()
{
    for (;;) {
        std::vector<Job> jobs;
        std::vector<Removal> removals;
        {
            std::unique_lock lock(mutex_);
            // Wakes for work or for stopping; an empty queue after waking can only mean stopping.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty() || !removals_.empty(); });
            if (jobs_.empty() && removals_.empty())
                return; // stopping, with everything handed over done
            // Uploads queued together share one commit; a few at a time, so the first of a
            // long burst goes out while the next ones are sealed.
            const auto take = std::min(jobs_.size(), batchLimit);
            jobs.assign(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(jobs_.begin() + static_cast<std::ptrdiff_t>(take)));
            jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(take));
            removals.swap(removals_);
            // busy_ lets flush wait for a batch that has left the queue but is not yet committed.
            busy_ = true;
        }
        auto outcome = process(std::move(jobs), std::move(removals));
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
        // Nothing is posted for a batch that produced neither jobs nor log lines, for example one
        // made only of removals that succeeded.
        if (outcome.jobs.empty() && outcome.logs.empty())
            continue;
        std::weak_ptr<bool> alive = alive_;
        auto shared = std::make_shared<Outcome>(std::move(outcome));
        options_.loop->post([this, alive, shared] {
            if (alive.lock())
                deliver(std::move(*shared));
        });
    }
}

void EvidenceSpool::flush()
{
    std::unique_lock lock(mutex_);
    // Returns once the queues are empty and no batch is running; outcomes already posted to the
    // loop may still be waiting for deliver.
    idle_.wait(lock, [this] { return !worker_.joinable() || (jobs_.empty() && removals_.empty() && !busy_); });
}

UploadKeeper::Ticket EvidenceSpool::keep(HTTPRequest& request, Source source)
{
    // keep runs on the caller's thread even when a worker exists; the processing_ lock makes it
    // wait for a running batch.
    if (auto again = reuse(request, source))
        return *again;
    if (kindOf(request, source) == "video")
        ++videosKeeping_;
    Job job;
    job.request = request;
    job.source = source;
    std::vector<Job> one;
    one.push_back(std::move(job));
    auto outcome = process(std::move(one), {});
    Ticket ticket = outcome.jobs.front().ticket;
    HTTPRequest kept;
    // Catches the request deliver hands back, which streams from the sealed copy; the caller's
    // request is replaced only when the upload was kept.
    outcome.jobs.front().done = [&kept](Ticket, HTTPRequest r) { kept = std::move(r); };
    deliver(std::move(outcome));
    if (ticket)
        request = std::move(kept);
    return ticket;
}

void EvidenceSpool::keepThen(HTTPRequest request, Source source, std::function<void(Ticket, HTTPRequest)> done)
{
    if (auto again = reuse(request, source)) {
        done(*again, std::move(request));
        return;
    }
    // Without a worker the request is kept at once and done runs before keepThen returns.
    if (!worker_.joinable()) {
        const auto ticket = keep(request, source);
        done(ticket, std::move(request));
        return;
    }
    if (kindOf(request, source) == "video")
        ++videosKeeping_;
    // Small consumed files are read now, in makeJob; the rest is prepared later, and done runs on
    // the loop.
    submit(makeJob(std::move(request), source, std::move(done)));
}

void EvidenceSpool::submit(Job job)
{
    // Without a worker the job is prepared, committed and delivered right here.
    if (!worker_.joinable()) {
        std::vector<Job> one;
        one.push_back(std::move(job));
        deliver(process(std::move(one), {}));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void EvidenceSpool::keepFrames(const fs::path& folder, HTTPRequest request)
{
    // Read now, before ffmpeg composes and removes them: the worker may come to this job later.
    std::vector<fs::path> frames;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec))
        if (item.is_regular_file() && item.path().extension() == ".jpg")
            frames.push_back(item.path());
    // Frames are sorted by path, so their order is lexical: "0002.jpg" comes before "0010.jpg".
    std::sort(frames.begin(), frames.end());
    std::vector<std::pair<std::string, std::string>> frameBytes;
    for (const auto& frame : frames) {
        auto bytes = readWhole(frame, fs::file_size(frame, ec));
        // One unreadable frame abandons the whole frames job; the split is then kept only as its
        // video.
        if (ec || !bytes) {
            log("Evidence spool: the frames of " + folder.filename().string() + " cannot be read; the split is kept only as its video");
            return;
        }
        frameBytes.emplace_back(frame.filename().string(), std::move(*bytes));
    }
    Job job;
    job.frameBytes = std::move(frameBytes);
    job.request = std::move(request);
    job.source = Source::consume;
    job.frames = folder;
    submit(std::move(job));
}

void EvidenceSpool::keepComposed(const Journal::Entry& frames, const fs::path& video, std::function<void(Ticket, HTTPRequest)> done)
{
    auto request = restore(frames, options_.serverAddress, video);
    // restore has already logged the failure and removed the frames row; done gets ticket 0 and an
    // empty request.
    if (!request) {
        done(0, HTTPRequest{});
        return;
    }
    ++videosKeeping_;
    Job job;
    job.request = std::move(*request);
    job.source = Source::consume;
    job.done = std::move(done);
    // process deletes the frames row and its files in the same commit that adds the video.
    job.replaces = frames.id;
    submit(std::move(job));
}

std::optional<fs::path> EvidenceSpool::unsealFrames(const Journal::Entry& entry)
{
    const auto text = SpoolCipher::openRecord(key_, entry.manifest, manifestContext);
    std::optional<std::string> parts = entry.parts.empty() ? std::optional<std::string>(std::string())
                                                           : SpoolCipher::openRecord(key_, entry.parts, partsContext);
    if (!text || !parts)
        return std::nullopt;
    try {
        const Json m = Json::parse(*text);
        const Json& part = m.at("body").at("files").at(0);
        const auto fileName = part.at("fileName").get<std::string>();
        // The folder is named after the video without ".mp4" ("split3.mp4" gives "split3"); names
        // with '/' or nothing before ".mp4" are refused.
        if (!fileName.ends_with(".mp4") || fileName.find('/') != std::string::npos || fileName.size() <= 4)
            return std::nullopt;
        std::error_code ec;
        fs::create_directories(composeFolder(), ec);
        fs::permissions(composeFolder(), fs::perms::owner_all, fs::perm_options::replace, ec);
        const fs::path folder = composeFolder() / fileName.substr(0, fileName.size() - 4);
        // Stale frames from an earlier try are cleared first, so the folder holds only this
        // entry's frames.
        fs::remove_all(folder, ec);
        fs::create_directories(folder, ec);
        auto fail = [&] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            return std::nullopt;
        };
        for (const auto& f : part.at("frames")) {
            const auto name = f.at("name").get<std::string>();
            // Names with '/', empty names and names starting with '.' are refused, so every frame
            // lands inside the folder.
            if (name.find('/') != std::string::npos || name.empty() || name[0] == '.')
                return fail();
            std::optional<std::string> bytes;
            if (f.contains("at")) {
                const auto at = f.at("at").get<std::uint64_t>();
                const auto size = f.at("size").get<std::uint64_t>();
                // Checked without computing at + size, which could overflow: a 500-byte record
                // with at 300 and size 300 fails.
                if (at <= parts->size() && size <= parts->size() - at)
                    bytes = parts->substr(at, size);
            } else if (const auto spool = f.at("spool").get<std::string>();
                       std::find(entry.files.begin(), entry.files.end(), spool) != entry.files.end()) {
                bytes = SpoolCipher::unsealFile(key_, spoolPath(spool));
            }
            if (!bytes)
                return fail();
            std::ofstream out(folder / name, std::ios::binary);
            out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            if (!out)
                return fail();
        }
        // The frames sit in the compose folder in the clear; open removes that folder on the next
        // start.
        return folder;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void EvidenceSpool::accepted(Ticket ticket)
{
    live_.erase(ticket);
    // The live record goes at once, and the row and its files go with the next commit.
    removeEntry(static_cast<std::int64_t>(ticket), std::nullopt);
}

void EvidenceSpool::refused(Ticket ticket)
{
    // Lets reuse pick this upload again for an identical request.
    if (auto it = live_.find(ticket); it != live_.end())
        it->second.inFlight = false;
}

std::vector<Journal::Entry> EvidenceSpool::earlier() const
{
    std::vector<Journal::Entry> out;
    for (auto& e : journal_->entries())
        if (e.run != run_)
            out.push_back(std::move(e));
    return out;
}

std::optional<HTTPRequest> EvidenceSpool::restore(const Journal::Entry& entry, const std::string& serverAddress,
                                                  const std::optional<fs::path>& composed)
{
    auto drop = [&](const std::string& why) -> std::optional<HTTPRequest> {
        log("Evidence of an earlier exam dropped (" + entry.kind + ", entry " + std::to_string(entry.id) + "): " + why);
        // Every failure removes the row together with the files it lists, so an unreadable entry
        // is offered only once.
        removeEntry(entry.id, entry.files);
        return std::nullopt;
    };
    const auto text = SpoolCipher::openRecord(key_, entry.manifest, manifestContext);
    if (!text)
        return drop("its record cannot be read");
    auto checked = [&](const std::string& name) -> bool {
        // A spool file counts only if the entry lists it, its name has no '/', and its sealed
        // contents verify.
        return std::find(entry.files.begin(), entry.files.end(), name) != entry.files.end() &&
               name.find('/') == std::string::npos && SpoolCipher::verify(key_, spoolPath(name)).has_value();
    };
    std::string parts;
    if (!entry.parts.empty()) {
        auto opened = SpoolCipher::openRecord(key_, entry.parts, partsContext);
        if (!opened)
            return drop("its parts cannot be read");
        parts = std::move(*opened);
    }
    // A small part's bytes from the row; nothing when the record does not hold them.
    auto inlinePart = [&](const Json& f) -> std::optional<std::string> {
        const auto at = f.at("at").get<std::uint64_t>();
        const auto size = f.at("size").get<std::uint64_t>();
        // Bounds checked without adding at and size: parts of 500 bytes with at 300 and size 300
        // give nothing.
        if (at > parts.size() || size > parts.size() - at)
            return std::nullopt;
        return parts.substr(at, size);
    };
    try {
        const Json m = Json::parse(*text);
        HTTPRequest request;
        request.method = m.at("method").get<std::string>();
        // A relative path is joined to the server address passed in, not the one stored when the
        // row was written.
        request.url = m.contains("path") ? serverAddress + m.at("path").get<std::string>() : m.at("url").get<std::string>();
        request.headers = pairsOf(m.at("headers"));
        request.timeout = std::chrono::seconds(m.at("timeout").get<std::int64_t>());
        if (m.contains("body")) {
            const Json& b = m.at("body");
            auto body = std::make_shared<HTTPBody>(HTTPBody::Parameters{});
            // The body starts without parameters, so only those the manifest lists are set.
            body->parameters.reset();
            if (b.at("boundary").is_null())
                body->contentType = HTTPBody::ContentType::urlEncoded{};
            else
                body->contentType = HTTPBody::ContentType::multipart{b.at("boundary").get<std::string>()};
            if (b.contains("parameters"))
                body->parameters = pairsOf(b.at("parameters"));
            if (b.contains("parametersExamMode")) {
                body->parametersExamMode.emplace();
                for (const auto& p : b.at("parametersExamMode"))
                    body->parametersExamMode->emplace_back(p.at(0).get<std::string>(), p.at(1));
            }
            if (b.contains("answersExamMode"))
                body->answersExamMode = b.at("answersExamMode").get<std::vector<Json>>();
            if (b.contains("filesAnswers")) {
                body->filesAnswers.emplace();
                for (const auto& f : b.at("filesAnswers")) {
                    if (f.contains("at")) {
                        auto data = inlinePart(f);
                        if (!data)
                            return drop("its record is not readable");
                        body->filesAnswers->emplace_back(f.at("key").get<std::string>(),
                                                         HTTPBody::AnswerFile(f.at("fileName").get<std::string>(), std::move(*data)));
                        continue;
                    }
                    const auto name = f.at("spool").get<std::string>();
                    if (!checked(name))
                        return drop("its file " + name + " is missing or damaged");
                    body->filesAnswers->emplace_back(
                        f.at("key").get<std::string>(),
                        HTTPBody::AnswerFile::fromSource(f.at("fileName").get<std::string>(),
                                                         std::make_shared<SpoolCipher::Source>(key_, spoolPath(name))));
                }
            }
            if (b.contains("files")) {
                body->files.emplace();
                for (const auto& f : b.at("files")) {
                    if (f.contains("frames")) {
                        // A frames part can be sent only as its composed video; restoring it
                        // without one drops the entry.
                        if (!composed)
                            return drop("its video was never composed");
                        body->files->push_back(
                            HTTPBody::File::fromURL(f.at("key").get<std::string>(), f.at("fileName").get<std::string>(), *composed));
                        continue;
                    }
                    if (f.contains("at")) {
                        auto data = inlinePart(f);
                        if (!data)
                            return drop("its record is not readable");
                        body->files->push_back(HTTPBody::File::fromData(f.at("key").get<std::string>(),
                                                                        f.at("fileName").get<std::string>(), std::move(*data)));
                        continue;
                    }
                    const auto name = f.at("spool").get<std::string>();
                    if (!checked(name))
                        return drop("its file " + name + " is missing or damaged");
                    body->files->push_back(HTTPBody::File::fromSource(f.at("key").get<std::string>(), f.at("fileName").get<std::string>(),
                                                                      std::make_shared<SpoolCipher::Source>(key_, spoolPath(name))));
                }
            }
            request.body = body;
        }
        return request;
    } catch (const std::exception& e) {
        // Any missing key or wrong type in the manifest throws from at/get and drops the entry
        // like other unreadable records.
        return drop(std::string("its record is not readable: ") + e.what());
    }
}

Journal::Totals EvidenceSpool::waiting() const
{
    return journal_->totals();
}

std::string EvidenceSpool::waitingText(const Journal::Totals& totals)
{
    if (totals.count == 0)
        return "Everything has been sent.";
    // Example: 2 waiting files of 1536 bytes in all give "Still waiting to be sent: 2 files (1.5
    // KB)".
    return "Still waiting to be sent: " + std::to_string(totals.count) + (totals.count == 1 ? " file (" : " files (") +
           sizeText(totals.bytes) + ")";
}

bool EvidenceSpool::videosWaiting() const
{
    // True while a video is being kept, or while a kept video has not yet been accepted.
    if (videosKeeping_ > 0)
        return true;
    for (const auto& [ticket, live] : live_)
        if (live.kind == "video")
            return true;
    return false;
}

} // namespace veyla::evidence
