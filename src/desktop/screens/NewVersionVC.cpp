/*
 * Builds the screen that says a newer release must be installed: the logo, a headline, a line with
 * the new and the running version, and one Download button, stacked in the body column of the
 * ExamWindow base. Pressing the button runs actionDownload. That method opens downloadAddress for
 * the stored version and then closes the window without the confirmation question. When the screen
 * appears, showEvent clears the window's warningAlert and puts focus on the button.
 */
#include "screens/NewVersionVC.h"

#include "kit/AlertSheet.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/Window.h"
#include "model/Url.h"
#include "storage/GlobalConstants.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace veyla::desktop {

NewVersionVC::NewVersionVC(NewVersion v, QWidget* parent) : ExamWindow(parent), version(std::move(v))
{
    // The screen has no identifier, so the client's screenshot naming falls back to the class name
    // without its namespace.
    identifier.clear();
    auto* logo = new QLabel(this);
    logo->setPixmap(AlertSheet::logo(100));
    logo->setAlignment(Qt::AlignHCenter);
    auto* headline = new Label(QStringLiteral("A new version of Veyla is available"), this);
    headline->setFont(Fonts::application(Fonts::Weight::bold, 22));
    QPalette theme = headline->palette();
    theme.setColor(QPalette::WindowText, Colors::theme());
    headline->setPalette(theme);
    // %1 takes the new release's version and %2 the running client's version, filled in that order
    // by the two arg calls.
    auto* detail = new Label(QStringLiteral("Version %1 is ready. Please download and install it to take your exam; "
                                            "this version (%2) can no longer be used.")
                                 .arg(version.version)
                                 .arg(QString::fromStdString(GlobalConstants::clientVersion())),
                             this);
    detail->setFont(Fonts::application(Fonts::Weight::regular, 14));
    // Each label is centred and gives its own text as its accessible name, so these names match
    // what is shown.
    for (QLabel* l : std::initializer_list<QLabel*>{headline, detail}) {
        l->setAlignment(Qt::AlignCenter);
        l->setAccessibleName(l->text());
    }
    downloadButton = Button::fromDescription(QStringLiteral("Download"), 50, this);
    downloadButton->setFixedWidth(207);
    // The lambda keeps the click handler tied to this screen, which is the connection's context
    // object.
    connect(downloadButton, &FlatButton::clicked, this, [this] { actionDownload(); });

    body()->addSpacing(24);
    body()->addWidget(logo);
    body()->addSpacing(20);
    body()->addWidget(headline);
    body()->addSpacing(12);
    body()->addWidget(detail);
    body()->addSpacing(24);
    body()->addWidget(downloadButton, 0, Qt::AlignHCenter);
    body()->addStretch(1);
    // Focus given to the screen passes on to the Download button.
    setFocusProxy(downloadButton);
}

// The link is used only if it passes the project's Url parser and Qt's strict parsing with a
// non-empty scheme and host. For example, "example.org/get" has no scheme or host under QUrl, so
// the maker's home page is returned instead.
QString NewVersionVC::downloadAddress(const NewVersion& v)
{
    auto url = Url::parse(v.link);
    const QUrl parsed(QString::fromStdString(v.link), QUrl::StrictMode);
    if (!url || !parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return QString::fromStdString(GlobalConstants::makerHomePage());
    return QString::fromStdString(v.link);
}

void NewVersionVC::actionDownload()
{
    // Closing happens only when the top-level widget is a Window; otherwise the screen stays open
    // after the address is handed to the desktop.
    QDesktopServices::openUrl(QUrl(downloadAddress(version)));
    if (auto* w = qobject_cast<Window*>(window()))
        w->closeWithoutAsking();
}

void NewVersionVC::showEvent(QShowEvent* e)
{
    // The base class's show handling runs before the window's flag is changed.
    ExamWindow::showEvent(e);
    // Nothing else can be done here, so the window may close without the question.
    if (auto* w = qobject_cast<Window*>(window()))
        w->warningAlert = false;
    // Focus is set on every show, not only the first one.
    downloadButton->setFocus();
}

} // namespace veyla::desktop
