/*
 * Resolves and checks a typed address at once, then sends a HEAD request for web addresses and
 * maps the reply's Content-Type to a show or show-and-download outcome. Each submit takes a new
 * generation number, and cancel or a later submit raises it. A reply whose number no longer
 * matches is ignored.
 */
#include "browser/AddressProbe.h"

#include "browser/AddressEntry.h"
#include "browser/BrowserRules.h"
#include "network/Network.h"

#include <strings.h>

namespace veyla::browser {

AddressProbe::AddressProbe(Network& network, const NavigationPolicy& policy, const CookieJar* cookies)
    : network_(network), policy_(policy), cookies_(cookies)
{
}

void AddressProbe::submit(std::string_view typed, Completion completion)
{
    const std::uint64_t generation = ++generation_;
    const auto address = AddressEntry::resolve(typed);
    if (!address) {
        completion(Outcome{});
        return;
    }
    if (!policy_.allowsTyped(*address)) {
        completion(Outcome{Outcome::Kind::denied, address});
        return;
    }
    if (address->isFile()) {
        completion(Outcome{Outcome::Kind::show, address});
        return;
    }
    HTTPRequest request;
    request.url = address->absoluteString();
    request.method = "HEAD";
    request.headers.emplace_back("User-Agent", std::string(userAgent));
    if (cookies_)
        if (auto cookie = cookies_->headerFor(*address); !cookie.empty())
            request.headers.emplace_back("Cookie", cookie);
    // The callback holds only a weak copy of `alive_`, which expires when the probe is destroyed.
    // A reply that arrives after that returns before reading `generation_`.
    std::weak_ptr<bool> alive = alive_;
    network_.sendRaw(request, [this, alive, generation, address, completion](const Network::RawAnswer& answer) {
        if (alive.expired() || generation != generation_)
            return;
        std::optional<std::string> type;
        // When several Content-Type headers arrive, the last one counts. Header names are compared
        // without regard to case.
        for (const auto& [name, value] : answer.headers)
            if (strcasecmp(name.c_str(), "Content-Type") == 0)
                type = value;
        // No answer is treated like a reply the view cannot show.
        const bool displayable = !answer.error && isDisplayableContentType(type);
        completion(Outcome{displayable ? Outcome::Kind::show : Outcome::Kind::showAndDownload, address});
    });
}

} // namespace veyla::browser
