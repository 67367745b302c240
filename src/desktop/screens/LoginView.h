#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace veyla::desktop {

class FlatButton;

// The login form: logo, welcome, the event-code and name fields, the error line, the login
// button with its busy indicator, the trial code and the footer.
class LoginView : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(QWidget* parent = nullptr);

    bool isEvent = false;
    void applyEventMode();

    FlatButton* buttonLogin;
    QLineEdit* textFieldUserName; // the event code
    QLineEdit* textFieldPassword;
    QLineEdit* textFieldEventName; // the name
    QProgressBar* progerssBar;
    QWidget* textFieldContainer;
    QLabel* labelError;
    QLabel* logoView;
    QLabel* versionLabel;
    QLabel* welcomeLabel;
    QLabel* taglineLabel;
    QLabel* footerLabel;
    QWidget* trialCodeBox;
    QLabel* trialCodeLabel;

    void showError(const QString& text); // empty: no error and no space for it
    void setBusy(bool busy);
    void lock(QLineEdit* field, const QString& value);

signals:
    void didTappedLogin();
};

} // namespace veyla::desktop
