#pragma once

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers the core pulls in
#include "app/NewVersion.h"
#endif
#include "screens/ExamWindow.h"

#include <optional>

class QLabel;
class QProgressBar;

namespace veyla::desktop {

// The first screen: the logo and the welcome while the version is checked.
class SplashVC : public ExamWindow {
    Q_OBJECT
public:
    explicit SplashVC(std::optional<NewVersion> version = std::nullopt, QWidget* parent = nullptr);

    std::optional<NewVersion> version;
    QLabel* imageViewIcon;
    QLabel* labelVersion;
    QLabel* labelWelcomeMessage;
    QLabel* labelInformation;
    // Runs while the version check waits for the server; only the start-up splash shows it.
    QProgressBar* progressIndicator;
};

} // namespace veyla::desktop
