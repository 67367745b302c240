#pragma once

#include "screens/SplashVC.h"

namespace veyla::desktop {

// A dead end with a title and a message under the logo ("Connection Failed" gives way to the
// login on its own when the network returns).
class SystemErrorVC : public SplashVC {
    Q_OBJECT
public:
    SystemErrorVC(const QString& errorTitle, const QString& message, QWidget* parent = nullptr);

    QString errorTitle;
    QString message;
    QLabel* labelTitle;
    QLabel* labelMessage;
};

} // namespace veyla::desktop
