#pragma once

#include "model/Response.h"
#include "model/Url.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla::browser {

// Every address decision of the restricted browser, free of the web engine: the engine's
// navigation requests, its new-window requests, the tab loads and the typed addresses all
// come here. Each rule is a boundary the student must not pass.
class NavigationPolicy {
public:
    // How the engine says a navigation started.
    enum class Kind { linkClicked, typed, formSubmitted, backForward, reload, redirect, other };

    struct Request {
        std::string address; // the engine's full, encoded text
        Kind kind = Kind::other;
        bool mainFrame = true;
        std::optional<std::string> currentPage; // the tab's page when the navigation starts
    };

    enum class Verdict {
        allow,
        deny,       // the denial: log line, "403.html" in the tab
        cancel,     // dropped without a page (about:blank, refused schemes, our own loads)
        openInTab,  // a clicked link: a tab of the browser window loads it
        download,   // a clicked link to a file: the download flow
    };

    struct Decision {
        Verdict verdict = Verdict::cancel;
        std::string log; // the support line to write, empty for none
    };

    struct Inputs {
        // The event's allow rule (the current event record's addressAllowed); absent event
        // means nothing but the client's own pages is allowed.
        std::function<const Response::ClosetEvent*()> event;
        // The folders of the client's own local pages ("403.html", "Rec.html", the in-app
        // exam page); "file:" addresses elsewhere are refused.
        std::vector<std::filesystem::path> localPages;
    };

    explicit NavigationPolicy(Inputs inputs) : inputs_(std::move(inputs)) {}

    // A navigation the page or the student starts in a tab.
    Decision decide(const Request& request) const;
    // An address loaded into a tab by the client (a new tab, an allowed-websites link, the
    // typed address after its probe): the allow rule with no page as source.
    Decision decideLoad(std::string_view address) const;
    // A page asks for a window (window.open, target=_blank, Ctrl or middle click): a tab for
    // web addresses only; never a window of its own.
    bool opensTab(std::string_view address) const;
    // The allow rule for a typed address before any request is made for it.
    bool allowsTyped(const Url& address) const;
    // The allow rule for a download of a clicked link (the page as source).
    bool allowsDownload(const Url& address, const std::optional<std::string>& page) const;

private:
    bool allowed(const Url& address, const std::optional<std::string>& source) const;
    Decision denied(const std::string& address) const;
    bool isLocalPage(const Url& address) const;

    Inputs inputs_;
};

} // namespace veyla::browser
