#pragma once

#include "kit/Window.h"
#include "screens/ExamWindow.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace veyla::desktop {

class Button;

// The turning circle of the dashboard while the exam starts on the server.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    void setSpinning(bool spinning);
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

// The small exam window behind the exam browser: the start's status, the spinner, and the
// student's documents and chat. Its close is refused while the exam runs.
class DashboardVC : public ExamWindow, public WindowDelegate {
    Q_OBJECT
public:
    explicit DashboardVC(QWidget* parent = nullptr);

    std::function<void()> didTappedWord;
    std::function<void()> didTappedExcel;
    std::function<void()> didTappedChat;
    std::function<bool()> canClose;

    void setStatus(const QString& text);
    void setDocumentsAllowed(bool word, bool excel);
    // The dashboard view itself (a quiz link hides it; the browser is the exam there).
    void setDashboardShown(bool shown);

    QWidget* viewDashboard = nullptr;
    Spinner* loadingIndicator = nullptr;
    QLabel* labelStatus = nullptr;
    Button* buttonWord = nullptr;
    Button* buttonExcel = nullptr;
    Button* buttonChat = nullptr;

    bool windowCanClose(Window* window) override;
};

} // namespace veyla::desktop
