#pragma once

#include "screens/ExamWindow.h"

class QLabel;

namespace veyla::desktop {

class Button;

// Tells the student that a scanned document from the companion phone has arrived.
class NotificationVC : public ExamWindow {
    Q_OBJECT
public:
    static constexpr const char* text = "Your scanned document has arrived and was added to your exam files as a PDF.";

    explicit NotificationVC(QWidget* parent = nullptr);

    QLabel* labelMessage = nullptr;
    Button* buttonOk = nullptr;
};

} // namespace veyla::desktop
