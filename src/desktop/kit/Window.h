#pragma once

#include <QPointer>
#include <QWidget>

namespace veyla::desktop {

class Window;

// Content that wants a say in closing its window.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowCanClose(Window* window) = 0;
    virtual void closing(Window*) {}
};

// The client's window: asks "Do you want to quite?" before closing while warningAlert is on,
// lets its delegate veto a close, and acts on Escape only with canCancelOperation.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);

    WindowDelegate* windowDelegate = nullptr; // not owned
    bool warningAlert = false;
    bool canCancelOperation = false;

    // Replaces the content; the old content is deleted. The new content takes the window's size.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // A strip kept along the bottom while the content above it is replaced (the brand link strip).
    void setFooter(QWidget* footer);

    // Closes without any question, as after the question was answered "OK".
    void closeWithoutAsking();

signals:
    void contentChanged(QWidget* content);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> content_;
    bool closingConfirmed_ = false;
    bool asking_ = false;
};

} // namespace veyla::desktop
