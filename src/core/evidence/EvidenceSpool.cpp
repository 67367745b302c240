#include "evidence/EvidenceSpool.h"

#include "evidence/SpoolKey.h"
#include "model/JsonReaders.h"
#include "platform/UserFolders.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace veyla::evidence {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view manifestContext = "veyla evidence manifest 1";
// A spool file nobody names is removed only once it is this old: another client process
// may be between sealing it and writing its journal row.
constexpr auto orphanAge = std::chrono::minutes(5);

bool syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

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

std::string sizeText(std::uint64_t bytes)
{
    char text[64];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

} // namespace

std::unique_ptr<EvidenceSpool> EvidenceSpool::open(Options options, std::string& error)
{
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
    fs::permissions(options.spoolFolder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!fs::is_directory(options.spoolFolder)) {
        error = "Cannot make the evidence spool " + options.spoolFolder.string();
        return nullptr;
    }
    auto journal = Journal::open(options.journalFile, error);
    if (!journal)
        return nullptr;
    std::unique_ptr<EvidenceSpool> spool(new EvidenceSpool(std::move(options), *key, std::move(journal)));
    spool->sweepOrphans();
    return spool;
}

EvidenceSpool::EvidenceSpool(Options options, SpoolKeyBytes key, std::unique_ptr<Journal> journal)
    : options_(std::move(options)), key_(key), journal_(std::move(journal))
{
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : bytes) {
        run_ += hex[b >> 4];
        run_ += hex[b & 15];
    }
}

EvidenceSpool::~EvidenceSpool() = default;

void EvidenceSpool::log(const std::string& line) const
{
    if (options_.log)
        options_.log(line);
}

std::string EvidenceSpool::newName() const
{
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
    for (const auto& e : journal_->entries())
        named.insert(e.files.begin(), e.files.end());
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(options_.spoolFolder, ec)) {
        const auto name = item.path().filename().string();
        std::error_code timeError;
        const auto written = fs::last_write_time(item.path(), timeError);
        if (named.count(name) || timeError || now - written < orphanAge)
            continue;
        std::error_code ignored;
        fs::remove(item.path(), ignored);
    }
}

void EvidenceSpool::warnDiskFull(const std::error_code& error)
{
    log("Evidence spool: " + error.message() + "; the upload is sent without a durable copy");
    if (error != std::errc::no_space_on_device || diskFullWarned_)
        return;
    diskFullWarned_ = true;
    if (options_.diskFull)
        options_.diskFull();
}

void EvidenceSpool::removeFiles(const std::vector<std::string>& files)
{
    for (const auto& f : files) {
        std::error_code ignored;
        fs::remove(spoolPath(f), ignored);
    }
}

void EvidenceSpool::removeEntry(std::int64_t id, const std::vector<std::string>& files)
{
    // The row goes first: a crash between the two leaves an orphan file, never a row without its file.
    if (!journal_->remove(id)) {
        log("Evidence journal: cannot remove entry " + std::to_string(id) + ": " + journal_->lastError());
        return;
    }
    removeFiles(files);
}

std::optional<UploadKeeper::Ticket> EvidenceSpool::reuse(HTTPRequest& request, Source source)
{
    if (!request.body || !request.body->files || request.body->files->size() != 1)
        return std::nullopt;
    const auto& part = request.body->files->front();
    if (!part.url)
        return std::nullopt;
    std::error_code ec;
    const bool present = fs::exists(*part.url, ec);
    // A consumed file that is back holds new evidence; a student's file is the same file.
    if (present && source == Source::consume)
        return std::nullopt;
    for (auto& [ticket, live] : live_) {
        if (live.inFlight || live.origin != part.url->string() || live.url != request.url || live.fileName != part.fileName ||
            live.files.size() != 1)
            continue;
        auto body = std::make_shared<HTTPBody>(*request.body);
        auto& file = body->files->front();
        file.url.reset();
        file.source = std::make_shared<SpoolCipher::Source>(key_, spoolPath(live.files.front()));
        request.body = body;
        live.inFlight = true;
        return ticket;
    }
    return std::nullopt;
}

UploadKeeper::Ticket EvidenceSpool::keep(HTTPRequest& request, Source source)
{
    if (auto again = reuse(request, source))
        return *again;
    Json manifest;
    manifest["method"] = request.method;
    const auto& base = options_.serverAddress;
    if (!base.empty() && request.url.rfind(base, 0) == 0)
        manifest["path"] = request.url.substr(base.size());
    else
        manifest["url"] = request.url;
    manifest["headers"] = pairs(request.headers);
    manifest["timeout"] = request.timeout.count();

    std::vector<std::string> written;
    std::uint64_t bytes = 0;
    std::string origin;
    std::vector<fs::path> consumed;
    auto fail = [&](const std::error_code& error) -> Ticket {
        removeFiles(written);
        warnDiskFull(error);
        return 0;
    };
    auto seal = [&](const std::optional<std::string>& data, const std::optional<fs::path>& file, std::string& name) -> std::error_code {
        name = newName();
        const auto target = spoolPath(name);
        const auto error = data ? SpoolCipher::sealData(key_, *data, target, options_.room)
                                : SpoolCipher::sealFile(key_, *file, target, options_.room);
        if (!error)
            written.push_back(name);
        return error;
    };

    std::shared_ptr<HTTPBody> body;
    if (request.body) {
        body = std::make_shared<HTTPBody>(*request.body);
        Json b;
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
                if (file.source || (file.url && !fs::is_regular_file(*file.url, ec))) {
                    removeFiles(written);
                    return 0; // sent as it is: an answer without its file is left out, as it always was
                }
                std::string name;
                if (const auto error = file.url ? seal(std::nullopt, file.url, name) : seal(file.data, std::nullopt, name))
                    return fail(error);
                if (file.url) {
                    // The recorded answer stays the student's: copied, never consumed.
                    bytes += fs::file_size(*file.url, ec);
                    file.url.reset();
                    file.source = std::make_shared<SpoolCipher::Source>(key_, spoolPath(name));
                } else {
                    bytes += file.data.size();
                }
                list.push_back({{"key", key}, {"fileName", file.fileName}, {"spool", name}});
            }
            b["filesAnswers"] = list;
        }
        if (body->files) {
            Json list = Json::array();
            for (auto& part : *body->files) {
                std::error_code ec;
                if ((!part._data && !part.url) || (part.url && !fs::is_regular_file(*part.url, ec))) {
                    removeFiles(written);
                    return 0; // sent as it is: a part without its file is left out, as it always was
                }
                std::string name;
                if (const auto error = seal(part._data, part.url, name))
                    return fail(error);
                if (part._data) {
                    bytes += part._data->size();
                } else {
                    std::error_code ec;
                    bytes += fs::file_size(*part.url, ec);
                    origin = part.url->string();
                    consumed.push_back(*part.url);
                    part.url.reset();
                    part.source = std::make_shared<SpoolCipher::Source>(key_, spoolPath(name));
                }
                list.push_back({{"key", part.key}, {"fileName", part.fileName}, {"spool", name}});
            }
            b["files"] = list;
        }
        manifest["body"] = b;
    }
    if (!written.empty() && !syncFolder(options_.spoolFolder))
        return fail(std::make_error_code(std::errc::io_error));

    Journal::Entry entry;
    entry.run = run_;
    entry.kind = kindOf(request, source);
    entry.bytes = bytes;
    entry.files = written;
    entry.origin = origin;
    entry.manifest = SpoolCipher::sealRecord(key_, manifest.dump(), manifestContext);
    const auto id = journal_->add(entry);
    if (!id) {
        log("Evidence journal: " + journal_->lastError());
        const bool full = journal_->lastError().find("full") != std::string::npos;
        return fail(full ? std::make_error_code(std::errc::no_space_on_device) : std::make_error_code(std::errc::io_error));
    }
    if (body)
        request.body = body;
    if (source == Source::consume)
        for (const auto& plain : consumed) {
            std::error_code ignored;
            fs::remove(plain, ignored);
        }
    const auto ticket = static_cast<Ticket>(*id);
    const auto* first = request.body && request.body->files && !request.body->files->empty() ? &request.body->files->front() : nullptr;
    live_[ticket] = Live{origin, request.url, first ? first->fileName : std::string(), entry.kind, written, true};
    return ticket;
}

void EvidenceSpool::accepted(Ticket ticket)
{
    live_.erase(ticket);
    const auto entry = journal_->find(static_cast<std::int64_t>(ticket));
    if (entry)
        removeEntry(entry->id, entry->files);
}

void EvidenceSpool::refused(Ticket ticket)
{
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

std::optional<HTTPRequest> EvidenceSpool::restore(const Journal::Entry& entry, const std::string& serverAddress)
{
    auto drop = [&](const std::string& why) -> std::optional<HTTPRequest> {
        log("Evidence of an earlier exam dropped (" + entry.kind + ", entry " + std::to_string(entry.id) + "): " + why);
        removeEntry(entry.id, entry.files);
        return std::nullopt;
    };
    const auto text = SpoolCipher::openRecord(key_, entry.manifest, manifestContext);
    if (!text)
        return drop("its record cannot be read");
    auto checked = [&](const std::string& name) -> bool {
        return std::find(entry.files.begin(), entry.files.end(), name) != entry.files.end() &&
               name.find('/') == std::string::npos && SpoolCipher::verify(key_, spoolPath(name)).has_value();
    };
    try {
        const Json m = Json::parse(*text);
        HTTPRequest request;
        request.method = m.at("method").get<std::string>();
        request.url = m.contains("path") ? serverAddress + m.at("path").get<std::string>() : m.at("url").get<std::string>();
        request.headers = pairsOf(m.at("headers"));
        request.timeout = std::chrono::seconds(m.at("timeout").get<std::int64_t>());
        if (m.contains("body")) {
            const Json& b = m.at("body");
            auto body = std::make_shared<HTTPBody>(HTTPBody::Parameters{});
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
    return "Still waiting to be sent: " + std::to_string(totals.count) + (totals.count == 1 ? " file (" : " files (") +
           sizeText(totals.bytes) + ")";
}

bool EvidenceSpool::videosWaiting() const
{
    for (const auto& [ticket, live] : live_)
        if (live.kind == "video")
            return true;
    return false;
}

} // namespace veyla::evidence
