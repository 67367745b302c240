#include "kit/Window.h"

#include "kit/AlertSheet.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace veyla::desktop {

Window::Window(QWidget* parent) : QWidget(parent, Qt::Window)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void Window::setContent(QWidget* content)
{
    if (content_ == content)
        return;
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content) {
        content->setParent(this);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, content, 1);
        content->show();
        content->setFocus();
    }
    emit contentChanged(content);
}

void Window::setFooter(QWidget* footer)
{
    footer->setParent(this);
    layout()->addWidget(footer);
    footer->show();
}

void Window::closeWithoutAsking()
{
    closingConfirmed_ = true;
    close();
}

void Window::closeEvent(QCloseEvent* event)
{
    if (closingConfirmed_) {
        event->accept();
        return;
    }
    if (windowDelegate && !windowDelegate->windowCanClose(this)) {
        event->ignore();
        return;
    }
    if (!warningAlert) {
        event->accept();
        return;
    }
    event->ignore();
    if (asking_)
        return;
    asking_ = true;
    AlertSheet::Request question;
    question.message = QStringLiteral("Do you want to quite?");
    question.informativeText = QString();
    question.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    question.warning = true;
    QPointer<Window> self(this);
    AlertSheet::show(this, question, [self](const QString& answer) {
        if (!self)
            return;
        self->asking_ = false;
        if (answer != QLatin1String("OK"))
            return;
        if (self->windowDelegate)
            self->windowDelegate->closing(self);
        // Not from inside the close event that asked the question.
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->closeWithoutAsking();
        });
    });
}

void Window::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (canCancelOperation)
            close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace veyla::desktop
