/*
 * Shows the client's message boxes. show first offers each request to a process-wide answerer, and
 * only when none is set, or it returns no button, does it build a self-deleting QMessageBox with
 * the drawn logo, plain-text labels and one button per title. alert wraps show for the
 * single-button case: it drops the pressed title and runs its action. The Answer callback gets the
 * clicked button's text with ampersands removed.
 */
#include "kit/AlertSheet.h"

#include "kit/WindowHints.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace veyla::desktop {

namespace {

// A function-local static, so it exists on first use whatever the static initialisation order; it
// stays empty until setAnswerer is called.
AlertSheet::Answerer& answerer()
{
    static AlertSheet::Answerer a;
    return a;
}

} // namespace

void AlertSheet::setAnswerer(Answerer a)
{
    answerer() = std::move(a);
}

// Every coordinate is a fraction of size, so the mark scales with it: at 64 the stroke is about 7
// pixels wide.
QPixmap AlertSheet::logo(int size)
{
    // Drawn rather than shipped: an orange disc with a white check-eye mark.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 149, 0));
    p.drawEllipse(QRectF(0, 0, size, size));
    QPainterPath v;
    v.moveTo(size * 0.27, size * 0.32);
    v.lineTo(size * 0.5, size * 0.74);
    v.lineTo(size * 0.73, size * 0.32);
    p.setPen(QPen(Qt::white, size * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
    return pixmap;
}

void AlertSheet::alert(QWidget* onWindowOf, const QString& message, std::function<void()> action, const std::optional<QString>& title)
{
    Request request;
    request.title = title.value_or(QStringLiteral("Veyla"));
    request.informativeText = message;
    show(onWindowOf, request, [action = std::move(action)](const QString&) {
        if (action)
            action();
    });
}

void AlertSheet::show(QWidget* onWindowOf, const Request& request, Answer answer)
{
    if (answerer()) {
        // A returned button is answered synchronously and no box is built; nullopt falls through
        // to the real box.
        if (auto button = answerer()(request)) {
            if (answer)
                answer(*button);
            return;
        }
    }
    QWidget* window = onWindowOf ? onWindowOf->window() : nullptr;
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal only to our window when there is one, otherwise to the whole application.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowTitle(request.title);
    // Texts may come from a server or a link: never read as markup.
    box->setTextFormat(Qt::PlainText);
    // Without a main message the title becomes the box's main text, so the bold line is never
    // empty.
    if (request.message.isEmpty()) {
        box->setText(request.title);
        box->setInformativeText(request.informativeText);
    } else {
        box->setText(request.message);
        box->setInformativeText(request.informativeText);
    }
    // Each label inside the box is also set to plain text, including the one that holds the
    // informative text.
    for (auto* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    box->setIconPixmap(logo(64));
    box->setAccessibleName(request.title);
    QPushButton* first = nullptr;
    for (const auto& title : request.buttons) {
        // The first title is the default, accept-role button and every later one has the reject
        // role: {"Ok", "Cancel"} makes Ok accept and Cancel reject.
        auto* b = box->addButton(title, first ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        b->setAccessibleName(title);
        if (!first)
            first = b;
    }
    if (first)
        box->setDefaultButton(first);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [answer](QAbstractButton* b) {
        if (answer)
            answer(b->text().remove(QLatin1Char('&')));
    });
    if (!window) {
        // Without a window of ours to sit on, it must not hide behind another client's
        // floating window (the second-start question).
        WindowHints::keepAboveOnAllDesktops(box);
    }
    // open returns at once, and the hints are set again once the box is shown.
    box->open();
    if (!window)
        WindowHints::keepAboveOnAllDesktops(box);
}

} // namespace veyla::desktop
