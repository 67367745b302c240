/*
 * Builds the column the small message windows share: a selectable, centred label over a 100 px OK
 * button, with the screen's link strip hidden. Clicking OK closes the screen's top-level window,
 * and Return or Enter anywhere in that window clicks OK through two shortcuts. The caller puts the
 * returned column into its body and keeps the label and button.
 */
#include "exam/SideWindowLayout.h"

#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "screens/ExamWindow.h"

#include <QShortcut>
#include <QVBoxLayout>

namespace veyla::desktop {

SideWindowLayout::Parts SideWindowLayout::messageWithOk(ExamWindow* screen, const QString& labelName)
{
    screen->linkStrip()->hide();
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new Label(QString(), screen);
    label->setFont(Fonts::application(Fonts::Weight::regular, 14));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(labelName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(label, 1);
    auto* ok = Button::fromDescription(QStringLiteral("OK"), 32, screen);
    ok->setAccessibleName(QStringLiteral("OK"));
    ok->setFocusPolicy(Qt::StrongFocus);
    ok->setFixedWidth(100);
    column->addWidget(ok, 0, Qt::AlignCenter);
    // Closes the whole top-level window rather than only the screen widget.
    QObject::connect(ok, &QAbstractButton::clicked, screen, [screen] {
        if (screen->window())
            screen->window()->close();
    });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), screen);
        // Window context: the keys press OK wherever the focus is in the window, not only on the
        // button.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, ok, &QAbstractButton::click);
    }
    // OK starts focused so Return and the Space key both confirm at once.
    ok->setFocus();
    return {column, label, ok};
}

} // namespace veyla::desktop
