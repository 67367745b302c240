#pragma once

#include <QJsonValue>
#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "exammode/ExamMode.h"
#endif

#include <filesystem>
#include <functional>
#include <optional>

namespace veyla::desktop {

// What the browser offers the in-app exam page (BrowserService's addPageHandler and
// runPageScript); handlers get only the exam page's messages.
struct ExamPageSeam {
    std::function<void(const QString& name, std::function<void(const QJsonValue&)>)> addPageHandler;
    std::function<void(const QString& script)> runPageScript;
};

class ExamPageBridge {
public:
    // Registers the exam mode's four channels with the browser.
    static void connect(ExamMode& mode, const ExamPageSeam& seam);
    // A page message's body as the exam mode reads it (the page posts JSON texts).
    static Json body(const QJsonValue& value);

    // The file panel "Choose a file": existing files only, one at a time, hidden files not
    // shown. Answers on the main loop; nothing when cancelled.
    static void chooseFile(QWidget* parent, std::function<void(std::optional<std::filesystem::path>)> done);
    // Tests answer the next panel at once with this file (or a cancel, when empty).
    static void answerNextPanel(std::optional<std::filesystem::path> file);
};

} // namespace veyla::desktop
