#pragma once

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers the core pulls in
#include "app/GoodLuckFlow.h"
#endif
#include "screens/SplashVC.h"

#include <memory>

class QProgressBar;

namespace veyla::desktop {

class Button;
class Client;

// The way into an exam started from a quiz link. The rules live in GoodLuckFlow.
class GoodLuckExamVC : public SplashVC {
    Q_OBJECT
public:
    explicit GoodLuckExamVC(Client& client, QWidget* parent = nullptr);
    ~GoodLuckExamVC() override;

    QProgressBar* progressBar;
    QLabel* labelTitle;
    QWidget* containerView;
    Button* continueButton;
    QLabel* paragraphLabel;

    void didTappedContinue();

private:
    std::unique_ptr<GoodLuckFlow> flow_;
};

} // namespace veyla::desktop
