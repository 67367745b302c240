#pragma once

#include <QFrame>
#include <QIcon>
#include <QPointer>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace veyla {
class DownloadManager;
}

namespace veyla::desktop {

// One row of the downloads list: the file type's icon, name, percentage, sizes, progress
// and the state button (pause, resume, retry, or show in its folder when done).
class DownloadItemCellView : public QWidget {
public:
    explicit DownloadItemCellView(QWidget* parent = nullptr);

    QLabel* imageViewIcon = nullptr;
    QLabel* labelText = nullptr;
    QLabel* labelPercentage = nullptr;
    QLabel* labelDownloadInfo = nullptr;
    QProgressBar* progressIndicator = nullptr;
    QToolButton* button = nullptr;
    int id = 0;
};

// The downloads list, a transient popup 400 wide under its anchor: a row per transfer,
// updated while shown; "Clear" removes the finished ones. Return or a double click on a
// finished row opens the file with the desktop's default program; Escape closes.
class DownloadManagerVC : public QFrame {
public:
    // Shows the list under `anchor` (or centred when null); one list at a time.
    static DownloadManagerVC* popUp(DownloadManager& manager, QWidget* anchor);

    DownloadManagerVC(DownloadManager& manager, QWidget* parent = nullptr);
    ~DownloadManagerVC() override;

    QListWidget* list() const { return list_; }
    QPushButton* clearButton() const { return clear_; }
    DownloadItemCellView* cell(int row) const;
    void reload();

    // The icon of a file type: the desktop's icon theme through the MIME database.
    static QIcon iconFor(const QString& fileName, const QString& mimeType);
    // Opens a file or shows its folder with the desktop's default programs.
    static void openFile(const QString& path);
    static void revealFile(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void update(int id);
    void fill(DownloadItemCellView* cell, int id);
    void pressed(int id);
    void activated(QListWidgetItem* item);
    void actionClear();
    void resize();

    DownloadManager& manager_;
    QListWidget* list_ = nullptr;
    QPushButton* clear_ = nullptr;
};

} // namespace veyla::desktop
