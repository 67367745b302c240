/*
 * Keeps a mutex-guarded list of cookies, each unique by name, normalised domain and path, and
 * builds the Cookie header value from it. add and remove normalise the domain the same way (lower
 * case, no leading dots), so their keys meet. headerFor filters by expiry, scheme, domain and path
 * under the lock and puts longer paths first.
 */
#include "browser/CookieJar.h"

#include <algorithm>
#include <cctype>

namespace veyla::browser {

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The exact host always matches. A domain cookie also matches subdomains on a dot boundary:
// "a.example.org" matches "example.org", but "badexample.org" does not.
bool domainMatches(const std::string& host, const CookieJar::Cookie& cookie, const std::string& domain)
{
    if (host == domain)
        return true;
    if (cookie.hostOnly)
        return false;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 5.1.4: "/a" matches "/a", "/a/" and "/a/b", not "/ab".
bool pathMatches(const std::string& requestPath, const std::string& cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (requestPath.rfind(cookiePath, 0) != 0)
        return false;
    // Reached only when cookiePath is a proper prefix, so requestPath has a byte at
    // cookiePath.size(). add never stores an empty path, so back() always has a byte.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

} // namespace

// An empty clock function falls back to the system clock.
CookieJar::CookieJar(Now now) : now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {}

std::string CookieJar::normalDomain(const std::string& domain)
{
    std::string d = lowered(domain);
    while (!d.empty() && d.front() == '.')
        d.erase(d.begin());
    return d;
}

void CookieJar::add(Cookie cookie)
{
    // A control byte or ";" would let a cookie write headers or cookies of its own.
    auto unsafe = [](const std::string& t) {
        return std::any_of(t.begin(), t.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f || c == ';'; });
    };
    if (cookie.name.empty() || unsafe(cookie.name) || unsafe(cookie.value))
        return;
    // The leading dot must be read here, before normalDomain strips it; afterwards only `hostOnly`
    // marks a domain cookie.
    if (!cookie.domain.empty() && cookie.domain.front() == '.')
        cookie.hostOnly = false;
    cookie.domain = normalDomain(cookie.domain);
    if (cookie.path.empty() || cookie.path.front() != '/')
        cookie.path = "/";
    std::lock_guard lock(mutex_);
    // Replacing means erase and append, so a replaced cookie moves to the end. In the header it
    // then follows the other cookies with the same path length.
    std::erase_if(cookies_, [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    cookies_.push_back(std::move(cookie));
}

void CookieJar::remove(const std::string& name, const std::string& domain, const std::string& path)
{
    const std::string d = normalDomain(domain);
    const std::string p = path.empty() ? "/" : path;
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const Cookie& c) { return c.name == name && c.domain == d && c.path == p; });
}

void CookieJar::clear()
{
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

std::size_t CookieJar::size() const
{
    std::lock_guard lock(mutex_);
    return cookies_.size();
}

std::string CookieJar::headerFor(const Url& address) const
{
    if (!address.host())
        return {};
    const std::string scheme = lowered(address.scheme());
    if (scheme != "http" && scheme != "https")
        return {};
    const std::string host = lowered(*address.host());
    const std::string path = address.path().empty() ? "/" : address.path();
    const auto now = now_();

    std::vector<const Cookie*> matching;
    // The lock stays held until return, so the pointers gathered in `matching` stay valid while
    // the header is built.
    std::lock_guard lock(mutex_);
    for (const Cookie& c : cookies_) {
        // A cookie that expires exactly now is already left out.
        if (c.expires && *c.expires <= now)
            continue;
        if (c.secure && scheme != "https")
            continue;
        if (!domainMatches(host, c, c.domain) || !pathMatches(path, c.path))
            continue;
        matching.push_back(&c);
    }
    std::stable_sort(matching.begin(), matching.end(),
                     [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
    std::string header;
    for (const Cookie* c : matching) {
        if (!header.empty())
            header += "; ";
        header += c->name + "=" + c->value;
    }
    return header;
}

} // namespace veyla::browser
