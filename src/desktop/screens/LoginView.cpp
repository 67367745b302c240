/*
 * Builds the login form as one centred column: logo, version, welcome and tagline, a fixed
 * 320-wide block of text fields, an error line, the Login button, a busy indicator, a box with the
 * trial event code, and a footer. It starts with code and password showing and the name field
 * hidden, and applyEventMode swaps in the name field. A click on Login, or Return in the code or
 * name field, emits didTappedLogin, and the owning screen then reads the fields itself. setBusy
 * and showError switch between the form, the indicator and the error line, and lock greys a field
 * out and makes it read-only.
 */
#include "screens/LoginView.h"

#include "app/LoginFlow.h"
#include "kit/AlertSheet.h"
#include "kit/FlatButton.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/View.h"
#include "storage/GlobalConstants.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace {

// Makes one rounded line edit with the shared font, minimum height and stylesheet. The name
// argument becomes the accessible name; it is not shown on screen.
QLineEdit* field(const QString& placeholder, const QString& name, QWidget* parent)
{
    auto* f = new QLineEdit(parent);
    f->setPlaceholderText(placeholder);
    f->setFont(Fonts::application(Fonts::Weight::regular, 14));
    f->setAccessibleName(name);
    f->setMinimumHeight(30);
    f->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #c8c8c8; border-radius: 8px; padding: 2px 8px; background: white; }"
                                    "QLineEdit:focus { border-color: #ff9500; }"));
    return f;
}

} // namespace

LoginView::LoginView(QWidget* parent) : QWidget(parent)
{
    const QString version = QString::fromStdString(GlobalConstants::clientVersion());
    logoView = new QLabel(this);
    logoView->setPixmap(AlertSheet::logo(80));
    logoView->setAlignment(Qt::AlignHCenter);
    logoView->setAccessibleName(QStringLiteral("logo"));
    versionLabel = new Label(QStringLiteral("version ") + version, this);
    versionLabel->setFont(Fonts::application(Fonts::Weight::regular, 10));
    welcomeLabel = new Label(QString(), this);
    welcomeLabel->setFont(Fonts::application(Fonts::Weight::bold, 22));
    QPalette theme = welcomeLabel->palette();
    theme.setColor(QPalette::WindowText, Colors::theme());
    welcomeLabel->setPalette(theme);
    taglineLabel = new Label(QStringLiteral("A Proctoring System Powered by Artificial Intelligence!"), this);
    taglineLabel->setFont(Fonts::application(Fonts::Weight::regular, 16));

    textFieldContainer = new QWidget(this);
    auto* fields = new QVBoxLayout(textFieldContainer);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    textFieldUserName = field(QStringLiteral("Enter your Event Code"), QStringLiteral("Event code"), textFieldContainer);
    textFieldPassword = field(QStringLiteral("Enter password"), QStringLiteral("Password"), textFieldContainer);
    textFieldPassword->setEchoMode(QLineEdit::Password);
    textFieldEventName = field(QStringLiteral("Enter your Email, ID or Name"), QStringLiteral("Name"), textFieldContainer);
    textFieldEventName->hide();
    fields->addWidget(textFieldUserName);
    fields->addWidget(textFieldPassword);
    fields->addWidget(textFieldEventName);
    textFieldContainer->setFixedWidth(320);

    labelError = new Label(QString(), this);
    labelError->setFont(Fonts::system(11));
    labelError->setAlignment(Qt::AlignCenter);
    labelError->setAccessibleName(QStringLiteral("Error"));
    QPalette red = labelError->palette();
    red.setColor(QPalette::WindowText, QColor(255, 59, 48));
    labelError->setPalette(red);
    // At zero height the error line takes no room until showError gives it text.
    labelError->setFixedHeight(0);

    buttonLogin = FlatButton::themed(QStringLiteral("Login"), QSize(320, 40), 20, this);

    progerssBar = makeBusyIndicator(this, 120);

    trialCodeBox = new QWidget(this);
    trialCodeBox->setObjectName(QStringLiteral("trialCodeBox"));
    trialCodeBox->setStyleSheet(QStringLiteral("#trialCodeBox { background: rgba(60, 60, 67, 20); border-radius: 8px; }"));
    auto* trial = new QVBoxLayout(trialCodeBox);
    trial->setContentsMargins(12, 10, 12, 10);
    // The code comes from LoginFlow, so the hint shows the same value the flow holds.
    trialCodeLabel = new Label(QStringLiteral("Use this event code for trial exam: ") + QString::fromLatin1(LoginFlow::trialCode), trialCodeBox);
    trialCodeLabel->setFont(Fonts::system(11));
    trialCodeLabel->setAlignment(Qt::AlignCenter);
    // The text is selectable so the code can be copied into the code field.
    trialCodeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    trialCodeLabel->setAccessibleName(trialCodeLabel->text());
    QPalette grey = trialCodeLabel->palette();
    grey.setColor(QPalette::WindowText, QColor(60, 60, 67, 153));
    trialCodeLabel->setPalette(grey);
    trial->addWidget(trialCodeLabel);
    trialCodeBox->setFixedWidth(460);

    footerLabel = new Label(QStringLiteral("Veyla  |  version ") + version, this);
    footerLabel->setFont(Fonts::application(Fonts::Weight::regular, 11));
    footerLabel->setPalette(grey);

    // Accessible names are taken from the text as it is at this point. welcomeLabel is still empty
    // here and gets its name when applyEventMode sets its text.
    for (QLabel* l : std::initializer_list<QLabel*>{versionLabel, welcomeLabel, taglineLabel, footerLabel}) {
        l->setAlignment(Qt::AlignCenter);
        l->setAccessibleName(l->text());
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(6);
    column->addWidget(logoView);
    column->addWidget(versionLabel);
    column->addSpacing(6);
    column->addWidget(welcomeLabel);
    column->addWidget(taglineLabel);
    column->addSpacing(10);
    column->addWidget(textFieldContainer, 0, Qt::AlignHCenter);
    column->addWidget(labelError);
    column->addSpacing(4);
    column->addWidget(buttonLogin, 0, Qt::AlignHCenter);
    column->addWidget(progerssBar, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(trialCodeBox, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(footerLabel);

    connect(buttonLogin, &FlatButton::clicked, this, [this] { emit didTappedLogin(); });
    // Return in either field presses "Login".
    connect(textFieldUserName, &QLineEdit::returnPressed, this, [this] { emit didTappedLogin(); });
    connect(textFieldEventName, &QLineEdit::returnPressed, this, [this] { emit didTappedLogin(); });
    // The Tab order runs code, then name, then Login, which matches event mode, where the password
    // field is hidden.
    setTabOrder(textFieldUserName, textFieldEventName);
    setTabOrder(textFieldEventName, buttonLogin);
}

void LoginView::applyEventMode()
{
    // Swaps the password field for the name field and hides the tagline; the text already in the
    // fields is kept.
    textFieldPassword->hide();
    textFieldEventName->show();
    taglineLabel->hide();
    trialCodeBox->setVisible(!trialCodeLabel->text().isEmpty());
    welcomeLabel->setText(QStringLiteral("Good Luck on your Exam!"));
    welcomeLabel->setAccessibleName(welcomeLabel->text());
}

void LoginView::showError(const QString& text)
{
    labelError->setText(text);
    // The error gets one 18-pixel line up to 80 characters and two beyond that. For example, a
    // 90-character error gets 36 pixels, and empty text gets none and hides the line.
    labelError->setFixedHeight(text.isEmpty() ? 0 : 18 * (text.size() > 80 ? 2 : 1));
    labelError->setVisible(!text.isEmpty());
}

void LoginView::setBusy(bool busy)
{
    // Busy hides the form and the error line and shows the indicator. Not busy brings the form
    // back but leaves the error line to showError. The tagline is hidden in both cases.
    for (QWidget* w : std::initializer_list<QWidget*>{logoView, versionLabel, welcomeLabel, textFieldContainer, buttonLogin, trialCodeBox})
        w->setVisible(!busy);
    taglineLabel->hide();
    if (busy)
        labelError->hide();
    progerssBar->setVisible(busy);
}

void LoginView::lock(QLineEdit* f, const QString& value)
{
    f->setText(value);
    // Read-only with no focus policy, so Tab skips the field and its text cannot be edited. The
    // greyer stylesheet replaces the one set by field, including its focus border colour.
    f->setReadOnly(true);
    f->setFocusPolicy(Qt::NoFocus);
    f->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #d8d8d8; border-radius: 8px; padding: 2px 8px;"
                                    " background: #f0f0f0; color: #8a8a8e; }"));
}

} // namespace veyla::desktop
