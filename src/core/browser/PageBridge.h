#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace veyla::browser {

// The script-message channels of the pages (webkit.messageHandlers.<name>.postMessage).
struct PageBridge {
    // The in-app exam page's channels: answers, recordings, the file panel. Only the client's
    // own exam page in the exam tab may use them.
    static bool isExamModeChannel(std::string_view name);
    static constexpr std::string_view hoverChannel = "newUrlDetected";

    enum class Route { examMode, hover, refused, unknown };
    // `fromExamPage`: the sending tab is the exam tab and shows the client's own exam page.
    static Route route(std::string_view name, bool fromExamPage);

    // A hover message: {"url": text, "method": text}, both texts.
    struct Hover {
        std::string url;
        bool over = false; // "mouseOver"; any other method leaves the link
    };
    static std::optional<Hover> hover(const nlohmann::json& body);

    // A call into a page that reports its own failure: the script runs inside try/catch and
    // evaluates to "" or to "Error: " + the exception's text.
    static std::string guarded(std::string_view script);
};

} // namespace veyla::browser
