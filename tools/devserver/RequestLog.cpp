/*
 * Keeps client request records in memory for the admin API and turns them into JSON, with bodies
 * as base64. add appends a record and drops the oldest ones once the captured body bytes pass
 * memoryLimit. list filters by path and by id. One mutex guards every member.
 */
#include "RequestLog.h"

#include "Faults.h"

namespace veyla::devserver {

// Standard base64 with '=' padding. Example: the single byte "M" gives "TQ==": its bits give the
// digits 19 and 16, and two '=' fill the group.
std::string base64(std::string_view bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes yields four characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Json RequestRecord::toJson(bool withBody) const
{
    Json h = Json::array();
    for (const auto& [k, v] : headers)
        h.push_back({k, v});
    // For a repeated parameter only its first value goes into the object, while the headers array
    // keeps every pair.
    Json p = Json::object();
    for (const auto& [k, v] : params)
        if (!p.contains(k))
            p[k] = v;
    Json f = Json::array();
    for (const auto& file : files)
        f.push_back({{"field", file.field}, {"fileName", file.fileName}, {"contentType", file.contentType}, {"size", file.size}});
    Json j = {{"id", id},
              {"time", time},
              {"method", method},
              {"path", path},
              {"query", query},
              {"remote", remote},
              {"headers", std::move(h)},
              {"bodyLength", bodyLength},
              {"params", std::move(p)},
              {"files", std::move(f)}};
    // bodyBase64 carries the exact captured bytes, at most captureLimit. bodyText is cut to the
    // first 64 KiB.
    if (withBody) {
        j["bodyBase64"] = base64(body);
        // For people reading the listing; bytes that are not UTF-8 show as U+FFFD.
        j["bodyText"] = body.size() <= 65536 ? body : body.substr(0, 65536);
    }
    if (!error.empty())
        j["error"] = error;
    return j;
}

std::int64_t RequestLog::nextId()
{
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so list with after=0 selects every record.
    return nextId_++;
}

void RequestLog::add(RequestRecord record)
{
    std::lock_guard lock(mutex_);
    captured_ += record.body.size();
    records_.push_back(std::move(record));
    // The newest record always stays, even when it alone exceeds the limit.
    while (captured_ > memoryLimit && records_.size() > 1) {
        captured_ -= records_.front().body.size();
        records_.pop_front();
    }
}

Json RequestLog::list(const std::string& path, std::int64_t after, bool withBodies) const
{
    // Both sides go through normalizedPath, so the filter and the records compare in the same
    // form.
    const std::string wanted = normalizedPath(path);
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& r : records_)
        if (r.id > after && (wanted.empty() || normalizedPath(r.path) == wanted))
            out.push_back(r.toJson(withBodies));
    return out;
}

void RequestLog::clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
    // nextId_ is not reset, so ids stay unique across a clear.
    captured_ = 0;
}

} // namespace veyla::devserver
