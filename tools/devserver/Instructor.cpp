/*
 * Decides how the simulated instructor answers each kind of student request, and when the answer
 * becomes visible. A decision comes from an override for the event, else an override for every
 * event, else the event's configured entry, else the defaults. contact counts each request per
 * kind, event and student and returns nothing until both the poll and time thresholds are passed.
 * One mutex guards overrides and progress, and clear resets both.
 */
#include "Instructor.h"

#include <stdexcept>

namespace veyla::devserver {

namespace {
// The request kinds isKind accepts, spelled as they stand.
const char* const kinds[] = {"allowNoCamera",       "allowNoMic",           "allowVirtualMachine", "checkMobileServer",
                             "allowManualAdmition", "checkMobilePermition", "mobileEntered"};
}

bool Instructor::isKind(const std::string& kind)
{
    for (const char* k : kinds)
        if (kind == k)
            return true;
    return false;
}

Instructor::Decision Instructor::parse(const Json& d)
{
    if (!d.is_object())
        throw std::invalid_argument("an instructor answer is a JSON object");
    // Members that are absent keep the defaults: allowed, with no waiting.
    Decision decision;
    if (auto a = d.find("allowed"); a != d.end()) {
        if (!a->is_boolean())
            throw std::invalid_argument("\"allowed\" must be true or false");
        decision.allowed = a->get<bool>();
    }
    if (auto s = d.find("afterSeconds"); s != d.end()) {
        if (!s->is_number() || s->get<double>() < 0)
            throw std::invalid_argument("\"afterSeconds\" must be a number of seconds");
        decision.afterSeconds = s->get<double>();
    }
    if (auto p = d.find("afterPolls"); p != d.end()) {
        if (!p->is_number_integer() || p->get<int>() < 0)
            throw std::invalid_argument("\"afterPolls\" must be a count");
        decision.afterPolls = p->get<int>();
    }
    return decision;
}

void Instructor::set(const std::string& kind, const std::string& event, Decision decision)
{
    std::lock_guard lock(mutex_);
    // Setting the same kind and event again replaces the decision; progress already counted stays.
    overrides_[{kind, event}] = decision;
}

void Instructor::clear()
{
    std::lock_guard lock(mutex_);
    overrides_.clear();
    progress_.clear();
}

Json Instructor::list() const
{
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& [key, d] : overrides_)
        out.push_back({{"kind", key.first},
                       {"event", key.second},
                       {"allowed", d.allowed},
                       {"afterSeconds", d.afterSeconds},
                       {"afterPolls", d.afterPolls}});
    return out;
}

std::optional<bool> Instructor::contact(const std::string& kind, const std::string& event, const std::string& student,
                                        const Json& configured)
{
    std::lock_guard lock(mutex_);
    Decision decision;
    // An event-specific override wins over one stored under an empty event.
    if (auto it = overrides_.find({kind, event}); it != overrides_.end()) {
        decision = it->second;
    } else if (auto all = overrides_.find({kind, ""}); all != overrides_.end()) {
        decision = all->second;
    } else if (configured.is_object() && configured.contains(kind)) {
        // An entry that does not parse leaves the default decision.
        try {
            decision = parse(configured[kind]);
        } catch (const std::invalid_argument&) {
            // A bad entry in the events file was reported when it was added; answer the default.
        }
    }
    // Only the first contact for a (kind, event, student) sets the start time; later ones just
    // count.
    auto [it, fresh] = progress_.try_emplace({kind, event, student});
    if (fresh)
        it->second.first = Clock::now();
    const int contacts = ++it->second.contacts;
    const double waited = std::chrono::duration<double>(Clock::now() - it->second.first).count();
    // Held back while contacts are at most afterPolls or fewer than afterSeconds have passed: with
    // afterPolls 2 the first two contacts get nothing and the third gets the decision.
    if (contacts <= decision.afterPolls || waited < decision.afterSeconds)
        return std::nullopt;
    return decision.allowed;
}

} // namespace veyla::devserver
