#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace veyla::devserver {

using Json = nlohmann::json;

// What arrived, request by request, for the admin API: the tests compare exact bytes.
struct RequestRecord {
    struct FilePart {
        std::string field, fileName, contentType;
        std::uint64_t size = 0;
    };
    std::int64_t id = 0;
    double time = 0; // seconds since the epoch
    std::string method, path, query, remote;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // at most captureLimit bytes
    std::uint64_t bodyLength = 0;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<FilePart> files;
    std::string error; // why the body could not be read, when it could not

    Json toJson(bool withBody = true) const;
};

class RequestLog {
public:
    static constexpr std::size_t captureLimit = 1 << 20;
    // Past this many captured bytes the oldest records go.
    static constexpr std::size_t memoryLimit = 256u << 20;

    std::int64_t nextId();
    void add(RequestRecord record);
    // Records whose path matches (empty: all), with an id above `after`; without the body
    // bytes when only the listing is wanted.
    Json list(const std::string& path, std::int64_t after, bool withBodies = true) const;
    void clear();

private:
    mutable std::mutex mutex_; // guards everything below
    std::deque<RequestRecord> records_;
    std::size_t captured_ = 0;
    std::int64_t nextId_ = 1;
};

std::string base64(std::string_view bytes);

} // namespace veyla::devserver
