#pragma once

#include "app/CheckEntry.h"
#include "model/JsonReaders.h"
#include "model/Response.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

class LocalStore;

// The login with event code and name: validation, the request, the event record, the steps
// into the checks and the stored values. The login screen shows the states it asks for.
class LoginFlow {
public:
    static constexpr const char* emptyCode = "Event code cannot be empty!";
    static constexpr const char* emptyName = "Name cannot be empty!";
    static constexpr const char* trialCode = "5C07E2B1D49A0F3E8B6D21F";

    struct Screen {
        std::function<void()> busy;
        // Back to idle with the error under the fields; with emptyFields every field is cleared.
        std::function<void(const std::string& error, bool emptyFields)> idle;
        std::function<void()> showPairing; // the companion phone window
        std::function<void()> handOver;    // the check screens take the window
    };
    struct Parts {
        Response& response;
        LocalStore& store;
        // "mod_api/add_not_reg_student_new/", retried until the server answers.
        std::function<void(const std::string& code, const std::string& name, std::function<void(const Json&)>)> sendLogin;
        // The student's reference face: the profile picture download when there is none yet.
        std::function<void()> prepareReferenceFace;
        CheckEntry::Steps entry;
    };

    // A field's value: trimmed of white space and line feeds, absent when nothing is left.
    static std::optional<std::string> fieldValue(const std::string& text);
    // The first validation message, or none.
    static std::optional<std::string> validate(const std::optional<std::string>& code, const std::optional<std::string>& name);

    LoginFlow(Parts parts, Screen screen);
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    void login(const std::string& codeText, const std::string& nameText);
    bool isBusy() const { return busy_; }

private:
    void accepted(const std::string& code, const std::string& name);

    Parts parts_;
    Screen screen_;
    bool busy_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

} // namespace veyla
