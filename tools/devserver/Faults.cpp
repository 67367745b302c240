/*
 * Keeps a list of injected faults and hands out the ones that apply to each request path. add
 * checks a description against its kind, copies only that kind's members into a Fault and gives it
 * the next id under the lock. take walks the list in insertion order, sums every matching delay
 * and picks the first matching fault of another kind, using up one count from each fault it
 * applies. normalizedPath is applied to both the fault's path and the request's, so slashes at
 * either end never matter.
 */
#include "Faults.h"

#include <stdexcept>

namespace veyla::devserver {

// Removes all leading and trailing slashes: "//a/b/" becomes "a/b", and "/" becomes empty.
std::string normalizedPath(std::string path)
{
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// Writes only the members of the fault's own kind, so a delay has seconds but no body.
Json Fault::toJson() const
{
    Json j = {{"id", id}, {"kind", kind}, {"path", path}, {"count", remaining}};
    if (kind == "delay")
        j["seconds"] = seconds;
    if (kind == "answer") {
        j["body"] = body;
        j["contentType"] = contentType;
    }
    if (kind == "huge") {
        j["bytes"] = bytes;
        j["chunked"] = chunked;
    }
    if (kind == "redirect")
        j["location"] = location;
    return j;
}

Fault Faults::add(const Json& d)
{
    if (!d.is_object())
        throw std::invalid_argument("a fault is a JSON object");
    Fault f;
    const auto kind = d.find("kind");
    if (kind == d.end() || !kind->is_string())
        throw std::invalid_argument("a fault needs a text \"kind\"");
    f.kind = kind->get<std::string>();
    if (f.kind != "delay" && f.kind != "nonjson" && f.kind != "failed" && f.kind != "answer" && f.kind != "huge" && f.kind != "drop" &&
        f.kind != "redirect")
        throw std::invalid_argument("unknown fault kind \"" + f.kind + "\" (delay, nonjson, failed, answer, huge, drop, redirect)");
    if (auto p = d.find("path"); p != d.end()) {
        if (!p->is_string())
            throw std::invalid_argument("\"path\" must be text");
        f.path = normalizedPath(p->get<std::string>());
    }
    // A negative count lasts until cleared, 0 is refused, and an absent count keeps the default
    // -1.
    if (auto c = d.find("count"); c != d.end()) {
        if (!c->is_number_integer())
            throw std::invalid_argument("\"count\" must be an integer");
        f.remaining = c->get<int>();
        if (f.remaining == 0)
            throw std::invalid_argument("\"count\" of 0 would do nothing");
    }
    if (f.kind == "delay") {
        auto s = d.find("seconds");
        if (s == d.end() || !s->is_number() || s->get<double>() < 0 || s->get<double>() > 3600)
            throw std::invalid_argument("a delay needs \"seconds\" between 0 and 3600");
        f.seconds = s->get<double>();
    }
    if (f.kind == "answer") {
        auto b = d.find("body");
        if (b == d.end() || !b->is_string())
            throw std::invalid_argument("an answer needs a text \"body\"");
        f.body = b->get<std::string>();
        if (auto t = d.find("contentType"); t != d.end() && t->is_string())
            f.contentType = t->get<std::string>();
    }
    if (f.kind == "huge") {
        // A negative number is not unsigned in JSON, so it is refused along with 0.
        auto b = d.find("bytes");
        if (b == d.end() || !b->is_number_unsigned() || b->get<std::uint64_t>() == 0)
            throw std::invalid_argument("a huge answer needs a positive \"bytes\"");
        f.bytes = b->get<std::uint64_t>();
        if (auto c = d.find("chunked"); c != d.end()) {
            if (!c->is_boolean())
                throw std::invalid_argument("\"chunked\" must be true or false");
            f.chunked = c->get<bool>();
        }
    }
    if (f.kind == "redirect") {
        auto l = d.find("location");
        // A carriage return or line feed would split the Location header, so the text must be one
        // line.
        if (l == d.end() || !l->is_string() || l->get<std::string>().empty() ||
            l->get<std::string>().find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("a redirect needs a one-line \"location\"");
        f.location = l->get<std::string>();
    }
    std::lock_guard lock(mutex_);
    // Ids start at 1 and keep growing across clear, which leaves nextId_ alone.
    f.id = nextId_++;
    faults_.push_back(f);
    return f;
}

void Faults::clear()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

Json Faults::list() const
{
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& f : faults_)
        out.push_back(f.toJson());
    return out;
}

Faults::Applied Faults::take(const std::string& path)
{
    const std::string p = normalizedPath(path);
    Applied applied;
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end();) {
        // An empty fault path matches every request path; otherwise the normalized paths must be
        // equal.
        const bool matches = it->path.empty() || it->path == p;
        // Delays always apply and add up; once an answer is chosen, later non-delay faults are
        // skipped and keep their counts.
        const bool wanted = it->kind == "delay" || !applied.answer;
        if (!matches || !wanted) {
            ++it;
            continue;
        }
        if (it->kind == "delay")
            applied.delay += it->seconds;
        else
            applied.answer = *it;
        // Positive counts drop by one and the fault is erased at zero; negative ones never change.
        // A count of 2 affects two requests and is gone after the second.
        if (it->remaining > 0 && --it->remaining == 0)
            it = faults_.erase(it);
        else
            ++it;
    }
    return applied;
}

} // namespace veyla::devserver
