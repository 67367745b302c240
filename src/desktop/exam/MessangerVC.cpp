/*
 * Builds the messenger window: a scroll area of message bubble rows above a bottom bar holding a
 * growing text input, a placeholder, a "Sent" label and a Send button. The constructor adds one
 * row per message already in the chat, then hooks the chat's didAppend callback so each later
 * message adds a row and scrolls down; the destructor unhooks it. Typing runs textDidChange, which
 * toggles the placeholder and resizes the input, and layoutBar then places the bar's children by
 * hand from inputHeight_. Sending, by button or by Return through the event filter, goes through
 * actions_.send and clears the input only when it succeeds.
 */
#include "exam/MessangerVC.h"

#include "exam/MessageBubbleCell.h"
#include "kit/Fonts.h"
#include "kit/View.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace veyla::desktop {

MessangerVC::MessangerVC(Chat& chat, Actions actions, QWidget* parent) : ExamWindow(parent), chat_(chat), actions_(std::move(actions))
{
    title = QStringLiteral("Veyla - Messenger");
    identifier = QStringLiteral("messenger");
    linkStrip()->hide();
    body()->setContentsMargins(0, 0, 0, 0);
    body()->setSpacing(0);

    scrollView = new QScrollArea(this);
    scrollView->setWidgetResizable(true);
    scrollView->setFrameShape(QFrame::NoFrame);
    scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView->setAccessibleName(QStringLiteral("Messages"));
    rows_ = new QWidget(scrollView);
    rows_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // The stretch goes in before any bubble, so it stays item 0 and pushes a short conversation to
    // the bottom; rowCount subtracts it.
    rowsLayout_->addStretch(1);
    scrollView->setWidget(rows_);
    body()->addWidget(scrollView, 1);

    auto* separator = new QFrame(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: rgb(225, 225, 225);"));
    body()->addWidget(separator);

    bottomBar = new QWidget(this);
    bottomBar->setFixedHeight(bottomBarBaseHeight);
    body()->addWidget(bottomBar);

    textInput = new QTextEdit(bottomBar);
    textInput->setAcceptRichText(false);
    textInput->setFrameShape(QFrame::NoFrame);
    textInput->setFont(Fonts::system(13));
    textInput->document()->setDocumentMargin(1);
    textInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textInput->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textInput->setTabChangesFocus(true);
    textInput->setAccessibleName(QStringLiteral("Message to the instructor"));
    textInput->installEventFilter(this);
    connect(textInput, &QTextEdit::textChanged, this, &MessangerVC::textDidChange);

    placeholder = new QLabel(QStringLiteral("message ..."), bottomBar);
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setFont(Fonts::system(13));
    placeholder->setStyleSheet(QStringLiteral("color: rgb(160, 160, 160);"));
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);

    labelSent = new QLabel(bottomBar);
    labelSent->setTextFormat(Qt::PlainText);
    labelSent->setFont(Fonts::system(11));
    labelSent->setStyleSheet(QStringLiteral("color: rgb(90, 140, 90);"));
    labelSent->setAccessibleName(QStringLiteral("Sending state"));

    buttonSend = new QPushButton(QStringLiteral("Send"), bottomBar);
    buttonSend->setAccessibleName(QStringLiteral("Send"));
    buttonSend->setFixedSize(80, 28);
    QPalette p = buttonSend->palette();
    p.setColor(QPalette::ButtonText, Colors::theme());
    buttonSend->setPalette(p);
    connect(buttonSend, &QPushButton::clicked, this, &MessangerVC::sendMessage);
    setTabOrder(textInput, buttonSend);

    for (const auto& m : chat_.messages)
        addRow(m);
    // The lambda captures this, so the destructor must clear it before the view goes away.
    chat_.didAppend = [this](bool isMe) { didAppendMessage(isMe); };
    layoutBar();
    scrollToEnd();
    // Opening the window counts as having seen the instructor's messages already listed.
    if (actions_.seen)
        actions_.seen();
    textInput->setFocus();
}

MessangerVC::~MessangerVC()
{
    chat_.didAppend = nullptr;
}

int MessangerVC::rowCount() const
{
    // Minus the stretch added in the constructor, so an empty chat gives 0.
    return rowsLayout_->count() - 1;
}

void MessangerVC::addRow(const Chat::Message& message)
{
    // Only the student's own messages carry a picture; instructor messages, and any message when
    // studentPicture is unset, get an empty pixmap.
    const QPixmap picture = message.isMe && actions_.studentPicture ? actions_.studentPicture() : QPixmap();
    rowsLayout_->addWidget(new MessageBubbleCell(message, picture, rows_));
}

void MessangerVC::didAppendMessage(bool isMe)
{
    // Guards back() against an empty message list.
    if (chat_.messages.empty())
        return;
    addRow(chat_.messages.back());
    scrollToEnd();
    // The student's own messages do not mark anything seen.
    if (!isMe && actions_.seen)
        actions_.seen();
}

void MessangerVC::scrollToEnd()
{
    // Deferred to the event loop so the new row is laid out and the scroll bar's maximum already
    // includes it.
    QTimer::singleShot(0, this, [this] { scrollView->verticalScrollBar()->setValue(scrollView->verticalScrollBar()->maximum()); });
}

void MessangerVC::sendMessage()
{
    const std::string text = textInput->toPlainText().toStdString();
    // A missing send action or a false answer leaves the typed text in the input.
    if (!actions_.send || !actions_.send(text))
        return; // nothing but white space: left as it is
    textInput->clear();
    // Brings the placeholder back and shrinks the input to its minimum height.
    textDidChange();
    labelSent->setText(QStringLiteral("Sent"));
    // Each send bumps the counter and a timer clears the label only if no later send happened:
    // sends at 0 s and 1.5 s leave "Sent" at 2 s and clear it at 3.5 s.
    const int shown = ++sentShown_;
    QTimer::singleShot(2000, this, [this, shown] {
        if (shown == sentShown_)
            labelSent->clear();
    });
}

void MessangerVC::textDidChange()
{
    placeholder->setVisible(textInput->toPlainText().isEmpty());
    resizeInput();
}

void MessangerVC::resizeInput()
{
    const double laidOut = textInput->document()->documentLayout()->documentSize().height();
    // The laid-out height is clamped and rounded up: 37.3 gives 38, 12 gives 20, 120 gives 80. The
    // bar is this height plus 46, so the minimum 20 gives the base height 66.
    const int height = static_cast<int>(std::ceil(std::clamp(laidOut, double(minMessageHeight), double(maxMessageHeight))));
    // Stops when the height has not changed, so ordinary typing does not re-lay out the bar.
    if (std::abs(height - inputHeight_) <= 0.5)
        return;
    inputHeight_ = height;
    bottomBar->setFixedHeight(height + 46);
    layoutBar();
}

void MessangerVC::layoutBar()
{
    const int w = bottomBar->width();
    // 14 px margins on both sides, with a 10 px floor on a very narrow bar.
    textInput->setGeometry(14, 10, std::max(w - 28, 10), inputHeight_);
    // Wraps the document at the viewport's width, so documentSize in resizeInput measures the
    // lines as they are shown.
    textInput->document()->setTextWidth(textInput->viewport()->width());
    placeholder->setGeometry(16, 10, std::max(w - 32, 10), minMessageHeight);
    const int h = inputHeight_ + 46;
    // The label and the button are placed from the bar's bottom edge; with an input of 20, h is
    // 66, the label's y is 40 and the button sits at (w - 92, 32).
    labelSent->setGeometry(14, h - 8 - 18, 120, 18);
    buttonSend->move(w - 12 - 80, h - 6 - 28);
}

void MessangerVC::resizeEvent(QResizeEvent* e)
{
    ExamWindow::resizeEvent(e);
    // Deferred so the bottom bar already has its new width when the layout and the input height
    // are recomputed.
    QTimer::singleShot(0, this, [this] {
        layoutBar();
        resizeInput();
    });
}

bool MessangerVC::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == textInput && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        // Return sends; it never breaks the line.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            sendMessage();
            // Returning true consumes the key before the QTextEdit sees it.
            return true;
        }
    }
    // Every other event follows the base window's handling.
    return ExamWindow::eventFilter(watched, event);
}

} // namespace veyla::desktop
