/*
 * Builds the instructor message window from the shared label-over-OK layout; setMessage keeps the
 * optional text in message and shows it, and an empty optional shows an empty label.
 */
#include "exam/NotificationFromInstructorVC.h"

#include "exam/SideWindowLayout.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veyla::desktop {

NotificationFromInstructorVC::NotificationFromInstructorVC(QWidget* parent) : ExamWindow(parent)
{
    title = QStringLiteral("Veyla - Message From Instructor");
    identifier = QStringLiteral("instructormessage");
    auto parts = SideWindowLayout::messageWithOk(this, QStringLiteral("Message from the instructor"));
    body()->addLayout(parts.column, 1);
    labelMessage = parts.label;
    buttonOk = parts.ok;
}

void NotificationFromInstructorVC::setMessage(const std::optional<QString>& text)
{
    message = text;
    labelMessage->setText(text.value_or(QString()));
}

} // namespace veyla::desktop
