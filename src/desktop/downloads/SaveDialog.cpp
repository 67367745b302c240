#include "downloads/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace veyla::desktop {

namespace {

SaveDialog::Answerer& answerer()
{
    static SaveDialog::Answerer a;
    return a;
}

} // namespace

void SaveDialog::setAnswerer(Answerer a) { answerer() = std::move(a); }

void SaveDialog::ask(QWidget* onWindowOf, const QString& suggestedName, Answer answer)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    // A fresh account may have none yet; the panel would otherwise open in the working folder.
    QDir().mkpath(folder);
    const QString preset = QDir(folder).filePath(suggestedName);
    if (answerer()) {
        answer(answerer()(preset));
        return;
    }
    QWidget* parent = onWindowOf ? onWindowOf->window() : nullptr;
    auto* dialog = new QFileDialog(parent, QString(), preset);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog: its labels can be set and it looks the same on every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("File name"));
    dialog->setAccessibleName(QStringLiteral("Save download"));
    dialog->setDirectory(folder);
    dialog->selectFile(suggestedName);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            answer(files.front());
        else
            answer(std::nullopt);
    });
    dialog->open();
}

} // namespace veyla::desktop
