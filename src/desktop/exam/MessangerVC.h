#pragma once

#include "screens/ExamWindow.h"

#include <QPixmap>

#ifndef Q_MOC_RUN
#include "dashboard/Chat.h"
#endif

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;

namespace veyla::desktop {

// "Veyla - Messenger": the private chat with the instructor. The input grows with its text up
// to four lines and sends on Return; the instructor's lines are marked seen as they show.
class MessangerVC : public ExamWindow {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool(const std::string&)> send; // false when there was nothing to send
        std::function<void()> seen;
        std::function<QPixmap()> studentPicture;     // null until it has arrived
    };

    static constexpr int minMessageHeight = 20;
    static constexpr int maxMessageHeight = 80;
    static constexpr int bottomBarBaseHeight = 66;

    MessangerVC(Chat& chat, Actions actions, QWidget* parent = nullptr);
    ~MessangerVC() override;

    void didAppendMessage(bool isMe);
    void sendMessage();
    int rowCount() const;

    QScrollArea* scrollView = nullptr;
    QWidget* bottomBar = nullptr;
    QTextEdit* textInput = nullptr;
    QLabel* placeholder = nullptr;
    QLabel* labelSent = nullptr;
    QPushButton* buttonSend = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void addRow(const Chat::Message& message);
    void scrollToEnd();
    void textDidChange();
    void resizeInput();
    void layoutBar();

    Chat& chat_;
    Actions actions_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    int inputHeight_ = minMessageHeight;
    int sentShown_ = 0; // the newest "Sent", which alone may clear the label
};

} // namespace veyla::desktop
