/*
 * Builds the permissions tutorial page (a headline, an instruction, a step picture and one button)
 * and lets a SettingsTutorial object drive it. The view decides nothing itself. It hands the
 * tutorial a Parts bundle that reaches the check services and a Screen bundle of callbacks that
 * change this page. The tutorial then calls those callbacks to swap pictures, relabel the button,
 * raise alerts, replace this page or leave for the dashboard. A button click asks the tutorial to
 * refresh, and the first time the page appears it starts the tutorial.
 */
#include "checks/SettingsTutorialVC.h"

#include "checks/CheckServices.h"
#include "kit/AlertSheet.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/Window.h"
#include "shell/Client.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace {

// Pairs a picture name, as the tutorial passes it to showImage, with the sentence drawn into that
// picture.
struct Step {
    const char* name;
    const char* text;
};
// What each picture shows on a Linux desktop.
const Step steps[] = {
    {"img0", "1. Veyla needs to see the screen and the window in front during the exam"},
    {"img1", "2. Log in to an X11 session (on the login screen, choose a session without Wayland)"},
    {"2scr", "3. Use a desktop whose window manager lets programs grab the whole screen"},
    {"3scr", "4. Come back here: the exam starts as soon as the screen can be recorded"},
    {"2acc", "3. Use a desktop with a window manager that tells which window is in front (EWMH)"},
    {"3acc", "4. Start the window manager of your desktop (GNOME, KDE, Xfce, openbox, ...)"},
    {"4acc", "5. Come back here: the exam starts as soon as the window in front can be read"},
};

} // namespace

// Draws a 750×190 card: a dark fill and an orange rounded frame inset by 6, with the step's
// sentence centred and word-wrapped in the 690×150 box inside it. A name that is in no step is
// drawn as its own text, so an unknown picture still shows something readable.
QPixmap SettingsTutorialVC::picture(const QString& name)
{
    QPixmap p(750, 190);
    p.fill(QColor(32, 32, 36));
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(255, 149, 0), 3));
    g.drawRoundedRect(QRectF(6, 6, 738, 178), 14, 14);
    g.setPen(Qt::white);
    g.setFont(Fonts::application(Fonts::Weight::regular, 20));
    QString text = name;
    for (const auto& s : steps)
        if (name == QLatin1String(s.name))
            text = QString::fromUtf8(s.text);
    g.drawText(QRect(30, 20, 690, 150), Qt::AlignCenter | Qt::TextWordWrap, text);
    return p;
}

SettingsTutorialVC::SettingsTutorialVC(CheckServices& services, SettingsTutorial::Settings settings, HandOver handOver, QWidget* parent)
    : ExamWindow(parent), handOver_(std::move(handOver))
{
    // The screenRecord setting gets "tutorial-screen" and every other setting gets
    // "tutorial-access".
    identifier = settings == SettingsTutorial::Settings::screenRecord ? QStringLiteral("tutorial-screen") : QStringLiteral("tutorial-access");
    title = QStringLiteral("Veyla");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // Every text label shares the same look, and its accessible name is the text it was created
    // with.
    auto makeLabel = [this](const QString& text) {
        auto* l = new Label(text, this);
        l->setFont(Fonts::application(Fonts::Weight::regular, 20));
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("color: white; background: black;"));
        l->setAccessibleName(text);
        return l;
    };
    headline = makeLabel(QString::fromLatin1(SettingsTutorial::headline));
    instruction = makeLabel(QString::fromStdString(SettingsTutorial::instruction(settings)));
    imageView = new QLabel(this);
    imageView->setAlignment(Qt::AlignCenter);
    imageView->setAccessibleName(QStringLiteral("Step picture"));
    imageView->setMinimumHeight(120);
    imageView->setScaledContents(false);
    button = new Button(QString::fromLatin1(SettingsTutorial::tryAgain), this);
    button->setFixedSize(207, 50);
    button->setAccessibleName(QString::fromLatin1(SettingsTutorial::tryAgain));
    body()->setContentsMargins(16, 0, 16, 0);
    body()->addWidget(headline);
    body()->addWidget(instruction);
    body()->addSpacing(16);
    body()->addWidget(imageView, 1);
    body()->addSpacing(16);
    body()->addWidget(button, 0, Qt::AlignHCenter);
    body()->addSpacing(16);
    // Focus given to the page goes to the button, so the keyboard can press "try again" straight
    // away.
    setFocusProxy(button);

    // The tutorial keeps these callbacks and may call them later, so each one checks this guard
    // and does nothing once the page has been deleted.
    QPointer<SettingsTutorialVC> self(this);
    // Captured by pointer, so the services must outlive the tutorial that holds these lambdas.
    CheckServices* s = &services;
    SettingsTutorial::Parts parts{services.client().loop(), services.automation(), [s] { return s->screenRecordingError(); },
                                  [s](std::function<void(bool)> done) { s->testAutomation(std::move(done)); },
                                  [s](std::function<void(const std::optional<AppError>&)> done) { s->connectBroker(std::move(done)); }};
    SettingsTutorial::Screen screen;
    screen.showImage = [self](const std::string& name) {
        if (!self)
            return;
        self->imageName = QString::fromStdString(name);
        const QPixmap p = picture(self->imageName);
        // The width follows the page minus the 16-pixel margins on both sides, clamped to 200–750,
        // and the aspect ratio is kept. For a 500-wide page the picture is 468 wide and about 118
        // high.
        self->imageView->setPixmap(p.scaled(std::min(750, std::max(200, self->width() - 32)), 190, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    };
    screen.setButton = [self](const std::string& title, bool enabled) {
        if (!self)
            return;
        self->button->setText(QString::fromStdString(title));
        self->button->setAccessibleName(QString::fromStdString(title));
        // A disabled button's text is drawn black instead of white.
        self->button->setTextColor(enabled ? Qt::white : Qt::black);
        self->button->setActiveTextColor(enabled ? Qt::white : Qt::black);
        self->button->setEnabled(enabled);
        if (enabled)
            self->button->setFocus();
    };
    screen.alert = [self](const std::string& title, const std::string& message, std::function<void()> dismissed) {
        if (self)
            AlertSheet::alert(self, QString::fromStdString(message), std::move(dismissed), QString::fromStdString(title));
    };
    screen.replaceWith = [self](SettingsTutorial::Settings next) {
        if (self && self->handOver_.replaceWith)
            self->handOver_.replaceWith(self, next);
    };
    screen.closeAndShowDashboard = [self] {
        if (!self)
            return;
        // The hosting Window's warningAlert flag is cleared before the dashboard handover.
        if (auto* w = qobject_cast<Window*>(self->window()))
            w->warningAlert = false;
        if (self->handOver_.showDashboard)
            self->handOver_.showDashboard(self);
    };
    // Created only after every widget the callbacks touch exists.
    tutorial_ = std::make_unique<SettingsTutorial>(settings, std::move(parts), std::move(screen));
    connect(button, &QAbstractButton::clicked, this, [this] { tutorial_->refresh(); });
    connect(this, &ExamWindow::appeared, this, [this] {
        if (auto* w = qobject_cast<Window*>(window()))
            w->warningAlert = false;
        // Later appearances only clear the flag, so start runs once per page.
        if (started_)
            return;
        started_ = true;
        tutorial_->start();
    });
}

SettingsTutorialVC::~SettingsTutorialVC() = default;

} // namespace veyla::desktop
