/*
 * Links the in-app exam page to ExamMode: connect registers one page handler per ExamMode channel,
 * each turning the message body into Json and passing it to mode.receive. mode is captured by
 * reference, so it must outlive those handlers. chooseFile opens a modal, non-native file panel,
 * or answers at once with an answer queued by answerNextPanel, always calling done later on the
 * main loop.
 */
#include "exammode/ExamPageBridge.h"

#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace veyla::desktop {

namespace {
// The outer optional says whether an answer is queued; the inner one is the file, or empty for a
// cancel.
std::optional<std::optional<std::filesystem::path>>& nextPanelAnswer()
{
    static std::optional<std::optional<std::filesystem::path>> answer;
    return answer;
}
} // namespace

Json ExamPageBridge::body(const QJsonValue& value)
{
    // A string becomes a Json string holding the page's text unparsed.
    if (value.isString())
        return Json(value.toString().toStdString());
    // Anything else is not the JSON text the page sends; the exam mode says so and drops it.
    if (value.isObject())
        return Json::parse(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
    // Any other value gives a null Json.
    return Json();
}

void ExamPageBridge::connect(ExamMode& mode, const ExamPageSeam& seam)
{
    for (const auto& channel : ExamMode::channels())
        seam.addPageHandler(QString::fromStdString(channel),
                            [&mode, channel](const QJsonValue& value) { mode.receive(channel, body(value)); });
}

// Queues one answer for the next chooseFile; an empty optional answers it as a cancel.
void ExamPageBridge::answerNextPanel(std::optional<std::filesystem::path> file) { nextPanelAnswer() = file; }

void ExamPageBridge::chooseFile(QWidget* parent, std::function<void(std::optional<std::filesystem::path>)> done)
{
    if (auto answer = nextPanelAnswer()) {
        // Cleared first, so a queued answer serves one panel only.
        nextPanelAnswer().reset();
        // Deferred so done runs after chooseFile returns, as it would after the dialog.
        QTimer::singleShot(0, [done = std::move(done), file = *answer] { done(file); });
        return;
    }
    auto* dialog = new QFileDialog(parent, QStringLiteral("Choose a file"));
    // The dialog deletes itself once closed, taking the two connections parented to it along.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot); // hidden files are not shown
    dialog->setModal(true);
    dialog->setAccessibleName(QStringLiteral("Choose a file"));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [done](const QString& file) { done(std::filesystem::path(file.toStdString())); });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [done] { done(std::nullopt); });
    dialog->open();
}

} // namespace veyla::desktop
