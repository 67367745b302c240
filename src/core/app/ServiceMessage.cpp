/*
 * Recognises the service's URLs by their host and turns the percent-encoded JSON in the query into
 * the published recording flag. deliver returns one log line for each step that fails.
 */
#include "app/ServiceMessage.h"

#include "app/PercentEncoding.h"
#include "model/JsonReaders.h"

namespace veyla {

std::optional<std::string> ServiceMessage::hostOf(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//")
        return std::nullopt;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (auto port = authority.rfind(':'); port != std::string_view::npos && authority.find(']') == std::string_view::npos)
        authority = authority.substr(0, port);
    return std::string(authority);
}

std::optional<std::string> ServiceMessage::queryOf(std::string_view url)
{
    // The fragment is removed first, so a "?" after "#" does not count as a query.
    url = url.substr(0, url.find('#'));
    auto mark = url.find('?');
    if (mark == std::string_view::npos)
        return std::nullopt;
    return std::string(url.substr(mark + 1));
}

bool ServiceMessage::isServiceMessage(std::string_view url)
{
    auto h = hostOf(url);
    return h && json::lowercased(*h) == host;
}

std::optional<std::string> ServiceMessage::deliver(std::string_view url, Publishable<bool>& isRecording)
{
    const std::string u(url);
    auto failed = [&](const std::string& error) { return "Decoding url `" + u + "` failed with error `" + error + "`"; };

    auto query = queryOf(url);
    if (!query)
        return failed("The URL has no query");
    auto text = percent::removingEncoding(*query);
    if (!text)
        return failed("Cannot remove percent encoding");
    Json value;
    try {
        value = Json::parse(*text);
    } catch (const Json::exception& e) {
        return failed(e.what());
    }
    if (!value.is_object())
        return "FAILED to DECODE url: " + u;
    // Other members are ignored. When no isRecording value is read, the flag is left unchanged and
    // the whole object is logged.
    auto recording = json::strictBool(value, "isRecording");
    if (!recording)
        return "Unknown objects `" + value.dump() + "` while decoding url: " + u;
    isRecording.setValue(*recording);
    return std::nullopt;
}

} // namespace veyla
