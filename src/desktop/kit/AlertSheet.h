#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace veyla::desktop {

// The notice every screen shows: a window-modal sheet with the "logo" picture. Tests set an
// answerer, which answers at once instead of showing anything.
class AlertSheet {
public:
    struct Request {
        QString title = QStringLiteral("Veyla");
        QString message;         // the main text
        QString informativeText; // the smaller text under it
        QStringList buttons = {QStringLiteral("Ok")};
        bool warning = false;
    };
    using Answer = std::function<void(const QString& button)>;
    // Gets each request; returns the button to press, or nothing to show the sheet as usual.
    using Answerer = std::function<std::optional<QString>(const Request&)>;

    // The alert routine of the screens: title (default "Veyla"), the message as informative
    // text, one "Ok" button; the action runs after "Ok".
    static void alert(QWidget* onWindowOf, const QString& message, std::function<void()> action = {},
                      const std::optional<QString>& title = std::nullopt);
    static void show(QWidget* onWindowOf, const Request& request, Answer answer);

    static void setAnswerer(Answerer answerer);
    static QPixmap logo(int size);
};

} // namespace veyla::desktop
