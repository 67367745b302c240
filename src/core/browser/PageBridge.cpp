/*
 * Sorts script messages by channel name and sender, reads the hover message body, and wraps
 * scripts sent into a page. An exam channel from any page other than the exam page is refused,
 * while a name that is neither an exam channel nor the hover channel is unknown.
 */
#include "browser/PageBridge.h"

#include <array>

namespace veyla::browser {

bool PageBridge::isExamModeChannel(std::string_view name)
{
    static constexpr std::array<std::string_view, 4> channels = {"studentAnswers", "stopRecording", "startRecording", "fileUpload"};
    for (auto c : channels)
        if (c == name)
            return true;
    return false;
}

PageBridge::Route PageBridge::route(std::string_view name, bool fromExamPage)
{
    if (isExamModeChannel(name))
        return fromExamPage ? Route::examMode : Route::refused;
    if (name == hoverChannel)
        return Route::hover;
    return Route::unknown;
}

std::optional<PageBridge::Hover> PageBridge::hover(const nlohmann::json& body)
{
    if (!body.is_object())
        return std::nullopt;
    // Every value must be text, not only url and method, so one non-string field rejects the whole
    // message and the get<std::string> calls below cannot throw.
    for (const auto& [key, value] : body.items())
        if (!value.is_string())
            return std::nullopt;
    auto url = body.find("url");
    auto method = body.find("method");
    if (url == body.end() || method == body.end())
        return std::nullopt;
    return Hover{url->get<std::string>(), method->get<std::string>() == "mouseOver"};
}

std::string PageBridge::guarded(std::string_view script)
{
    // The newline ends a script whose last line is a // comment, which would otherwise swallow the
    // return.
    return "(function() { try { " + std::string(script) +
           "\n; return \"\"; } catch (e) { return \"Error: \" + String(e && e.message ? e.message : e); } })()";
}

} // namespace veyla::browser
