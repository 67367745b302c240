/*
 * Turns the splash screen into the event login. Its own column is hidden, and a LoginView in event
 * mode fills the body, with the event code and name locked when they are given. A LoginFlow built
 * from the client's response and store, a retrying login request, a profile-picture download and
 * the entry-check steps decides the outcome. The flow reaches the screen only through Screen
 * callbacks guarded by a QPointer. A tap or Return sends the code and name text to the flow, and
 * idle restores the form with the flow's error.
 */
#include "screens/LoginVC.h"

#include "kit/FlatButton.h"
#include "screens/LoginView.h"
#include "screens/RecordingProgramAlertView.h"
#include "shell/Client.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace veyla::desktop {

LoginVC::LoginVC(Client& client, std::optional<std::string> id, std::optional<std::string> n, QWidget* parent)
    : SplashVC(std::nullopt, parent), eventId(std::move(id)), name(std::move(n)), client_(client)
{
    // The splash's own column gives way to the login form.
    for (QWidget* w : std::initializer_list<QWidget*>{imageViewIcon, labelVersion, labelWelcomeMessage, labelInformation})
        w->hide();
    loginView = new LoginView(this);
    body()->insertWidget(0, loginView, 1);
    body()->setContentsMargins(0, 8, 0, 0);

    loginView->isEvent = true;
    loginView->applyEventMode();
    if (eventId)
        loginView->lock(loginView->textFieldUserName, QString::fromStdString(*eventId));
    if (name)
        loginView->lock(loginView->textFieldEventName, QString::fromStdString(*name));
    else
        loginView->textFieldEventName->clear();
    loginView->showError(QString());
    // Focus goes to the first thing still to fill in: the code field when there is no event code,
    // the name field when there is a code but no name, and otherwise the Login button.
    setFocusProxy(eventId ? (name ? static_cast<QWidget*>(loginView->buttonLogin) : loginView->textFieldEventName)
                          : loginView->textFieldUserName);

    QPointer<LoginVC> self(this);
    LoginFlow::Parts parts{client.response(), client.store(),
                           [&client](const std::string& code, const std::string& nm, std::function<void(const Json&)> done) {
                               client.sendRetrying(Router::Login{code, nm}, std::move(done));
                           },
                           [&client] { client.network().downloadProfilePicture(nullptr); }, client.checkEntrySteps(this)};
    LoginFlow::Screen screen;
    screen.busy = [self] {
        if (self)
            self->loginView->setBusy(true);
    };
    screen.idle = [self](const std::string& error, bool emptyFields) {
        if (self)
            self->idle(QString::fromStdString(error), emptyFields);
    };
    screen.showPairing = [&client] { client.showPairing(); };
    screen.handOver = [self, &client] { client.handOverToChecks(self); };
    flow_ = std::make_unique<LoginFlow>(std::move(parts), std::move(screen));
    connect(loginView, &LoginView::didTappedLogin, this, &LoginVC::didTappedLogin);
}

LoginVC::~LoginVC() = default;

void LoginVC::didTappedLogin()
{
    loginView->showError(QString());
    // The password field is hidden in event mode and its text is not passed.
    flow_->login(loginView->textFieldUserName->text().toStdString(), loginView->textFieldEventName->text().toStdString());
}

void LoginVC::idle(const QString& error, bool emptyFields)
{
    // showError must come last, because setBusy(true) hid the error line and only showError makes
    // it visible again.
    loginView->setBusy(false);
    if (emptyFields) {
        // Every field, the locked ones too: the server refused what they hold.
        loginView->textFieldUserName->clear();
        loginView->textFieldPassword->clear();
        loginView->textFieldEventName->clear();
    }
    loginView->showError(error);
}

} // namespace veyla::desktop
