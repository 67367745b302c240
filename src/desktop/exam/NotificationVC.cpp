/*
 * Builds the scanned-document notification from the shared label-over-OK layout and fills its
 * label with the fixed UTF-8 text at construction.
 */
#include "exam/NotificationVC.h"

#include "exam/SideWindowLayout.h"

#include <QVBoxLayout>

#include <QLabel>

namespace veyla::desktop {

NotificationVC::NotificationVC(QWidget* parent) : ExamWindow(parent)
{
    title = QStringLiteral("Veyla - Notification");
    identifier = QStringLiteral("notification");
    auto parts = SideWindowLayout::messageWithOk(this, QStringLiteral("Notification"));
    body()->addLayout(parts.column, 1);
    labelMessage = parts.label;
    labelMessage->setText(QString::fromUtf8(text));
    buttonOk = parts.ok;
}

} // namespace veyla::desktop
