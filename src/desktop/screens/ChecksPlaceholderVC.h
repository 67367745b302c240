#pragma once

#include "screens/ExamWindow.h"

namespace veyla::desktop {

// Stands where the pre-exam check screens go until they exist: the login's hand-over ends here.
class ChecksPlaceholderVC : public ExamWindow {
    Q_OBJECT
public:
    explicit ChecksPlaceholderVC(QWidget* parent = nullptr);
};

} // namespace veyla::desktop
