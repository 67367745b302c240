#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace veyla::desktop {

// The save panel: a sheet of the browser's window, starting in the user's Downloads folder
// with the name preset, folder creation allowed, the name field labelled "File name". Tests
// set an answerer, which answers at once instead of showing anything.
class SaveDialog {
public:
    // The chosen file, or nothing for Cancel.
    using Answer = std::function<void(const std::optional<QString>& file)>;
    // Gets the preset path; returns the file to save to, or nothing for Cancel.
    using Answerer = std::function<std::optional<QString>(const QString& presetPath)>;

    static void ask(QWidget* onWindowOf, const QString& suggestedName, Answer answer);
    static void setAnswerer(Answerer answerer);
};

} // namespace veyla::desktop
