#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace veyla::desktop {

class BrowserService;
class Window;

// The allowed-websites window of the browser's toolbar: "link <n>: <name>" for the exam's
// address and each allowed site the event lists. A row opens its address in a tab (through
// the allow rule) and closes the window. Tab or the arrow keys move between rows, Return or
// Space opens one, Escape closes.
class AllowedWebsitesVC : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString text;
        QUrl link;
    };

    // Makes the window on first use (then only hides it on closing), fills it from the
    // current event and brings it to the front.
    static Window* open(BrowserService& service);
    static Window* window();

    explicit AllowedWebsitesVC(BrowserService& service, QWidget* parent = nullptr);

    void reload();
    const std::vector<Row>& rows() const { return rows_; }
    QPushButton* rowButton(int row) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pressed(int row);
    void fitRows();

    QPointer<BrowserService> service_;
    QVBoxLayout* list_ = nullptr;
    std::vector<Row> rows_;
    std::vector<QPointer<QPushButton>> buttons_;
};

} // namespace veyla::desktop
