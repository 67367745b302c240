/*
 * Builds the small exam window: a logo, a heading, a status line, a spinner and a row of three
 * buttons for Word, Excel and the messenger. Clicks and the close check are not decided here. Each
 * goes to a std::function member that the owner assigns after construction, and an unset one turns
 * the click into nothing and lets the window close. The Spinner draws twelve spokes of rising
 * opacity and turns them one spoke further every 40 ms while it spins.
 */
#include "exam/DashboardVC.h"

#include "kit/AlertSheet.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace veyla::desktop {

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    // A regular indicator (16) scaled four times.
    setFixedSize(64, 64);
    setAccessibleName(QStringLiteral("Starting the exam"));
    // At 30 degrees every 40 ms, twelve steps make a turn, so one turn takes 480 ms; the modulo
    // keeps the angle within 0 to 330.
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
    // Starts hidden. setSpinning shows and starts it, or hides and stops it, together, and
    // isSpinning reports the timer's state.
    hide();
}

void Spinner::setSpinning(bool spinning)
{
    setVisible(spinning);
    spinning ? timer_->start() : timer_->stop();
}

bool Spinner::isSpinning() const
{
    return timer_->isActive();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    // Each spoke runs from radius 18 to 28 around the centre. Alpha rises from 0.15 on the first
    // spoke to 1.0 on the twelfth (i = 11), and each 30-degree turn places the next spoke, which
    // gives the fading tail.
    for (int i = 0; i < 12; ++i) {
        QColor c = Colors::theme();
        c.setAlphaF(0.15 + 0.85 * (i / 11.0));
        p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -18), QPointF(0, -28));
        p.rotate(30);
    }
}

DashboardVC::DashboardVC(QWidget* parent) : ExamWindow(parent)
{
    title = QStringLiteral("Veyla");
    identifier = QStringLiteral("dashboard");
    viewDashboard = new QWidget(this);
    auto* column = new QVBoxLayout(viewDashboard);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(14);

    auto* logo = new QLabel(viewDashboard);
    logo->setPixmap(AlertSheet::logo(72));
    logo->setAlignment(Qt::AlignCenter);
    logo->setAccessibleName(QStringLiteral("Veyla"));
    column->addWidget(logo);

    auto* heading = new Label(QStringLiteral("Exam Dashboard"), viewDashboard);
    heading->setFont(Fonts::application(Fonts::Weight::bold, 20));
    heading->setAlignment(Qt::AlignCenter);
    heading->setAccessibleName(heading->text());
    column->addWidget(heading);

    labelStatus = new Label(QString(), viewDashboard);
    labelStatus->setFont(Fonts::application(Fonts::Weight::regular, 15));
    labelStatus->setAlignment(Qt::AlignCenter);
    labelStatus->setAccessibleName(QStringLiteral("Exam status"));
    column->addWidget(labelStatus);

    loadingIndicator = new Spinner(viewDashboard);
    column->addWidget(loadingIndicator, 0, Qt::AlignCenter);
    column->addStretch(1);

    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    // make takes a pointer to one of the std::function members, not its value, so the function
    // assigned after construction is the one called at click time.
    auto make = [this, row](const QString& text, const QString& name, std::function<void()> DashboardVC::*action) {
        auto* b = Button::fromDescription(text, 40, viewDashboard);
        b->setAccessibleName(name);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setMinimumWidth(170);
        connect(b, &QAbstractButton::clicked, this, [this, action] {
            if (this->*action)
                (this->*action)();
        });
        row->addWidget(b);
        return b;
    };
    buttonWord = make(QStringLiteral("Word Document"), QStringLiteral("Open the Word document"), &DashboardVC::didTappedWord);
    buttonExcel = make(QStringLiteral("Excel Sheet"), QStringLiteral("Open the Excel sheet"), &DashboardVC::didTappedExcel);
    buttonChat = make(QStringLiteral("Messenger"), QStringLiteral("Chat with the instructor"), &DashboardVC::didTappedChat);
    column->addLayout(row);
    // Keyboard order follows the buttons from left to right: Word, Excel, Messenger.
    setTabOrder(buttonWord, buttonExcel);
    setTabOrder(buttonExcel, buttonChat);
    // Stretch 1 gives the dashboard view the body's spare space.
    body()->addWidget(viewDashboard, 1);
}

void DashboardVC::setStatus(const QString& text)
{
    labelStatus->setText(text);
}

void DashboardVC::setDocumentsAllowed(bool word, bool excel)
{
    // Hidden buttons drop out of the row layout, so the buttons that remain close up.
    buttonWord->setVisible(word);
    buttonExcel->setVisible(excel);
}

void DashboardVC::setDashboardShown(bool shown)
{
    viewDashboard->setVisible(shown);
}

bool DashboardVC::windowCanClose(Window*)
{
    // With no canClose set the window may always close; otherwise the owner's answer decides.
    return !canClose || canClose();
}

} // namespace veyla::desktop
