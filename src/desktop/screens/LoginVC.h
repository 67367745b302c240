#pragma once

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers the core pulls in
#include "app/LoginFlow.h"
#endif
#include "screens/SplashVC.h"

#include <memory>
#include <optional>
#include <string>

namespace veyla::desktop {

class Client;
class LoginView;

// The login with event code and name. The rules live in LoginFlow; this screen shows its states.
class LoginVC : public SplashVC {
    Q_OBJECT
public:
    LoginVC(Client& client, std::optional<std::string> eventId, std::optional<std::string> name, QWidget* parent = nullptr);
    ~LoginVC() override;

    std::optional<std::string> eventId;
    std::optional<std::string> name;
    LoginView* loginView;

    void didTappedLogin();

private:
    void idle(const QString& error, bool emptyFields);

    Client& client_;
    std::unique_ptr<LoginFlow> flow_;
};

} // namespace veyla::desktop
