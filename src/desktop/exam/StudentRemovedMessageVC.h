#pragma once

#include "kit/Window.h"
#include "screens/ExamWindow.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace veyla::desktop {

// The removal by the instructor. Its window cannot be closed until the exam's report, videos
// and files have reached the server (asked every 0.3 s).
class StudentRemovedMessageVC : public ExamWindow, public WindowDelegate {
    Q_OBJECT
public:
    StudentRemovedMessageVC(const QString& message, std::function<bool()> reportComplete, QWidget* parent = nullptr);

    bool canClose() const { return closable_; }
    bool windowCanClose(Window* window) override;

    std::optional<QString> message;
    QLabel* labelMessage = nullptr;

signals:
    void becameClosable();

private:
    void check();

    std::function<bool()> reportComplete_;
    QTimer* timer_;
    bool closable_ = false;
};

} // namespace veyla::desktop
