/*
 * Maps each navigation, tab load, typed address and download to a verdict. Every public method
 * first sorts the address by scheme kind. Web addresses then go through `allowed`, which asks the
 * current event's rule with the tab's page as referrer; "file:" addresses are checked against the
 * local-page folders. Denials carry the "Permission not allowed" log line, and other refusals use
 * cancel.
 */
#include "browser/NavigationPolicy.h"

#include "browser/BrowserRules.h"

namespace veyla::browser {

namespace {

using Decision = NavigationPolicy::Decision;
using Verdict = NavigationPolicy::Verdict;

Decision verdict(Verdict v, std::string log = {}) { return Decision{v, std::move(log)}; }

} // namespace

bool NavigationPolicy::allowed(const Url& address, const std::optional<std::string>& source) const
{
    // The event is fetched on every call, so a changed event record takes effect at the next
    // decision. With no callback or no event, every web address is denied.
    const Response::ClosetEvent* event = inputs_.event ? inputs_.event() : nullptr;
    if (!event)
        return false;
    std::optional<Url> referrer;
    if (source)
        referrer = Url::parse(*source);
    // A source page that does not parse still counts as a source: only its existence matters.
    if (source && !referrer)
        referrer = Url::parse("about:blank");
    return event->addressAllowed(address, referrer);
}

bool NavigationPolicy::isLocalPage(const Url& address) const
{
    for (const auto& folder : inputs_.localPages)
        if (isInsideFolder(address, folder))
            return true;
    return false;
}

Decision NavigationPolicy::denied(const std::string& address) const
{
    return verdict(Verdict::deny, permissionDeniedLine(address));
}

Decision NavigationPolicy::decideLoad(std::string_view text) const
{
    const std::string address(text);
    const auto url = Url::parse(text);
    if (!url)
        return denied(address);
    switch (schemeKind(*url)) {
    case SchemeKind::web:
        return allowed(*url, std::nullopt) ? verdict(Verdict::allow) : denied(address);
    case SchemeKind::file:
        return isLocalPage(*url) ? verdict(Verdict::allow) : denied(address);
    default:
        return denied(address);
    }
}

Decision NavigationPolicy::decide(const Request& request) const
{
    const auto url = Url::parse(request.address);
    if (!url)
        return verdict(Verdict::cancel, "decidePolicyForNavigationAction is cancelled!");

    switch (schemeKind(*url)) {
    case SchemeKind::aboutBlank:
        // Frames start out blank; a tab never shows it.
        return request.mainFrame ? verdict(Verdict::cancel) : verdict(Verdict::allow);
    case SchemeKind::data:
    case SchemeKind::blob:
        // Inline content stays inside a page; as a whole page it would be an unchecked page.
        if (request.mainFrame)
            return verdict(Verdict::cancel, "Refused " + url->scheme() + ": page " + request.address.substr(0, 80));
        return verdict(Verdict::allow);
    case SchemeKind::file:
        // File addresses get the same local-folder check in frames and in main frames.
        return isLocalPage(*url) ? verdict(Verdict::allow) : denied(request.address);
    case SchemeKind::javascript:
    case SchemeKind::aboutOther:
    case SchemeKind::other:
        return verdict(Verdict::cancel, "Refused address scheme " + url->scheme() + ": " + request.address.substr(0, 200));
    case SchemeKind::web:
        break;
    }

    if (!request.mainFrame) {
        // A frame's own start is the page's choice; a student clicking or submitting inside
        // it must stay within the allowed sites.
        if (request.kind == Kind::linkClicked || request.kind == Kind::formSubmitted)
            return allowed(*url, request.currentPage) ? verdict(Verdict::allow) : denied(request.address);
        // Frame navigations of any other kind (redirect, reload, back-forward, typed, other) pass
        // without the allow rule.
        return verdict(Verdict::allow);
    }

    switch (request.kind) {
    case Kind::redirect:
        // A main-frame redirect is allowed without the allow rule; it is only logged.
        return verdict(Verdict::allow, "Redirected to " + request.address);
    case Kind::linkClicked: {
        const std::string extension = url->pathExtension();
        // A viewable or empty extension returns openInTab without asking the allow rule here:
        // "report.pdf" or an address with no extension opens in a tab. "data.zip" is checked
        // against the rule and then downloaded or denied.
        if (isViewableExtension(extension))
            return verdict(Verdict::openInTab);
        return allowed(*url, request.currentPage) ? verdict(Verdict::download) : denied(request.address);
    }
    case Kind::typed:
        // Our own loads: new tabs and the probed typed address, never with a source page.
        return allowed(*url, std::nullopt) ? verdict(Verdict::allow) : denied(request.address);
    case Kind::other:
    case Kind::formSubmitted:
    case Kind::backForward:
    case Kind::reload:
        return allowed(*url, request.currentPage) ? verdict(Verdict::allow) : denied(request.address);
    }
    // Reached only for a Kind value outside the enumerators.
    return verdict(Verdict::cancel);
}

bool NavigationPolicy::opensTab(std::string_view address) const
{
    const auto url = Url::parse(address);
    // Only the scheme is checked here; the allow rule is not asked.
    return url && schemeKind(*url) == SchemeKind::web;
}

bool NavigationPolicy::allowsTyped(const Url& address) const
{
    switch (schemeKind(address)) {
    case SchemeKind::web:
        return allowed(address, std::nullopt);
    case SchemeKind::file:
        return isLocalPage(address);
    default:
        return false;
    }
}

bool NavigationPolicy::allowsDownload(const Url& address, const std::optional<std::string>& page) const
{
    // Only web addresses can be downloaded; a "file:" address or any other scheme never is.
    return schemeKind(address) == SchemeKind::web && allowed(address, page);
}

} // namespace veyla::browser
