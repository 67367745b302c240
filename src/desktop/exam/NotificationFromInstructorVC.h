#pragma once

#include "screens/ExamWindow.h"

#include <QString>

#include <optional>

class QLabel;

namespace veyla::desktop {

class Button;

// A public or warning message of the instructor; the next one replaces it, there is no history.
class NotificationFromInstructorVC : public ExamWindow {
    Q_OBJECT
public:
    explicit NotificationFromInstructorVC(QWidget* parent = nullptr);
    // Empty clears the label.
    void setMessage(const std::optional<QString>& text);

    std::optional<QString> message;
    QLabel* labelMessage = nullptr;
    Button* buttonOk = nullptr;
};

} // namespace veyla::desktop
