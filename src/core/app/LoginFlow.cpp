/*
 * Runs the login: trimmed fields are validated, one request at a time is sent under busy_, and the
 * answer becomes the event record held by the response. Only when the shared entry steps finish
 * are the pairing window shown, the code and name stored and the screen handed over.
 */
#include "app/LoginFlow.h"

#include "model/AppError.h"
#include "storage/LocalStore.h"

namespace veyla {

std::optional<std::string> LoginFlow::fieldValue(const std::string& text)
{
    auto value = json::trim(text);
    if (value.empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> LoginFlow::validate(const std::optional<std::string>& code, const std::optional<std::string>& name)
{
    // The code is checked first, so when both fields are empty only the empty-code message is
    // shown.
    if (!code)
        return std::string(emptyCode);
    if (!name)
        return std::string(emptyName);
    return std::nullopt;
}

LoginFlow::LoginFlow(Parts parts, Screen screen) : parts_(std::move(parts)), screen_(std::move(screen)) {}

void LoginFlow::login(const std::string& codeText, const std::string& nameText)
{
    if (busy_)
        return;
    const auto code = fieldValue(codeText);
    const auto name = fieldValue(nameText);
    if (auto error = validate(code, name)) {
        screen_.idle(*error, false);
        return;
    }
    busy_ = true;
    screen_.busy();
    std::weak_ptr<int> alive = alive_;
    parts_.sendLogin(*code, *name, [this, alive, code = *code, name = *name](const Json& answer) {
        if (alive.expired())
            return;
        std::shared_ptr<Response::Event> event;
        // An answer the event record cannot accept throws. The flow then goes back to idle with
        // the fields cleared, and busy_ is released so that another try can start.
        try {
            event = std::make_shared<Response::Event>(answer, code, name);
        } catch (const std::exception& error) {
            busy_ = false;
            screen_.idle(error.what(), true);
            return;
        }
        parts_.response._event = std::move(event);
        accepted(code, name);
    });
}

void LoginFlow::accepted(const std::string& code, const std::string& name)
{
    if (parts_.prepareReferenceFace)
        parts_.prepareReferenceFace();
    CheckEntry::run(parts_.response, parts_.entry, alive_, [this, code, name] {
        if (parts_.response.hasEvent() && parts_.response.event().mobile && screen_.showPairing)
            screen_.showPairing();
        parts_.store.set(code, LocalStore::Key::eventCode);
        parts_.store.set(name, LocalStore::Key::eventUserName);
        screen_.handOver();
    });
}

} // namespace veyla
