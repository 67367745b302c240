/*
 * Shows the download manager's transfers as a popup list with one custom row widget per transfer.
 * Each row is found by the transfer id stored in its item, not by its position. While the popup is
 * shown it owns the manager's single onUpdate callback, so progress updates refill the matching
 * row, and hiding it drops the callback. The row button and keyboard or double-click activation
 * act on the transfer through the manager and then redraw the row. "Clear" rebuilds the list or
 * closes it when nothing is left. Only one popup exists at a time, tracked by a guarded static
 * pointer.
 */
#include "downloads/DownloadManagerVC.h"

#include "browser/ThemeIcon.h"

#include "downloads/DownloadManager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace veyla::desktop {

namespace {

using State = DownloadManager::State;

// The popup's fixed width, used for positioning, item size hints and the final size.
constexpr int listWidth = 400;
constexpr int rowHeight = 44;

// The guarded pointer becomes null when the popup is deleted on close, so popUp knows whether a
// list is still open.
QPointer<DownloadManagerVC>& shown()
{
    static QPointer<DownloadManagerVC> vc;
    return vc;
}

// Plain text format, so a file name containing markup characters is shown literally.
QLabel* plainLabel(QWidget* parent, const QString& accessibleName)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(accessibleName);
    return label;
}

} // namespace

DownloadItemCellView::DownloadItemCellView(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(rowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    imageViewIcon = plainLabel(this, QStringLiteral("file type"));
    imageViewIcon->setFixedSize(32, 32);
    row->addWidget(imageViewIcon);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(1);
    auto* top = new QHBoxLayout;
    labelText = plainLabel(this, QStringLiteral("file name"));
    labelText->setStyleSheet(QStringLiteral("font-weight: bold;"));
    labelPercentage = plainLabel(this, QStringLiteral("progress"));
    top->addWidget(labelText, 1);
    top->addWidget(labelPercentage);
    middle->addLayout(top);
    progressIndicator = new QProgressBar(this);
    progressIndicator->setRange(0, 1000);
    progressIndicator->setTextVisible(false);
    progressIndicator->setFixedHeight(5);
    progressIndicator->setAccessibleName(QStringLiteral("progress bar"));
    middle->addWidget(progressIndicator);
    labelDownloadInfo = plainLabel(this, QStringLiteral("sizes"));
    labelDownloadInfo->setStyleSheet(QStringLiteral("color: #555; font-size: 11px;"));
    middle->addWidget(labelDownloadInfo);
    row->addLayout(middle, 1);
    button = new QToolButton(this);
    button->setFixedSize(30, 30);
    button->setAutoRaise(true);
    // Round: corner radius half its height.
    button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 15px; border: 1px solid #bbb; } "
                                         "QToolButton:focus { border: 2px solid #2a7ae2; }"));
    row->addWidget(button);
}

DownloadManagerVC* DownloadManagerVC::popUp(DownloadManager& manager, QWidget* anchor)
{
    // Closing the open list deletes it (WA_DeleteOnClose), which keeps a single popup alive.
    if (shown())
        shown()->close();
    auto* vc = new DownloadManagerVC(manager, anchor ? anchor->window() : nullptr);
    vc->setAttribute(Qt::WA_DeleteOnClose);
    shown() = vc;
    // Filled before positioning because reload sets the fixed height that the centring below uses.
    vc->reload();
    QPoint at;
    if (anchor) {
        // The x offset is the anchor width minus 400, so the list's right edge lines up with the
        // anchor's right edge just below it. A 30-wide anchor gives an offset of -370.
        at = anchor->mapToGlobal(QPoint(anchor->width() - listWidth, anchor->height()));
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        at = screen->availableGeometry().center() - QPoint(listWidth / 2, vc->height() / 2);
    }
    // Clamped so a left- or top-leaning anchor cannot push the popup to negative screen
    // coordinates.
    vc->move(std::max(0, at.x()), std::max(0, at.y()));
    vc->show();
    vc->activateWindow();
    vc->list_->setFocus();
    return vc;
}

DownloadManagerVC::DownloadManagerVC(DownloadManager& manager, QWidget* parent) : QFrame(parent, Qt::Popup), manager_(manager)
{
    setAccessibleName(QStringLiteral("Downloads"));
    setFrameShape(QFrame::Box);
    setStyleSheet(QStringLiteral("DownloadManagerVC, QListWidget { background: white; } "
                                 "QListWidget::item:selected { background: #e6e6e6; color: black; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    list_ = new QListWidget(this);
    list_->setAccessibleName(QStringLiteral("Downloads list"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(list_, 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    auto* title = plainLabel(this, QStringLiteral("title"));
    title->setText(QStringLiteral("Downloads"));
    bar->addWidget(title, 1);
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setAccessibleName(QStringLiteral("Clear finished downloads"));
    bar->addWidget(clear_);
    layout->addLayout(bar);
    connect(clear_, &QPushButton::clicked, this, [this] { actionClear(); });
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { activated(item); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { activated(item); });
}

// A list closed and deleted later must not take the updates of the one shown since.
DownloadManagerVC::~DownloadManagerVC() = default;

DownloadItemCellView* DownloadManagerVC::cell(int row) const
{
    return static_cast<DownloadItemCellView*>(list_->itemWidget(list_->item(row)));
}

// Matches by file extension first and falls back to the given MIME type only when the extension
// gives the default type. It then tries the theme icon, then the generic theme icon, and finally
// the style's plain file icon.
QIcon DownloadManagerVC::iconFor(const QString& fileName, const QString& mimeType)
{
    useDefaultIconTheme();
    static const QMimeDatabase database;
    QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (type.isDefault() && !mimeType.isEmpty())
        type = database.mimeTypeForName(mimeType);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

void DownloadManagerVC::openFile(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void DownloadManagerVC::revealFile(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void DownloadManagerVC::reload()
{
    // Rebuilt from scratch. Each item stores the transfer id, and each button captures the id
    // rather than the row.
    list_->clear();
    for (const auto& d : manager_.downloaders()) {
        auto* item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, d.id);
        item->setSizeHint(QSize(listWidth - 4, rowHeight));
        auto* c = new DownloadItemCellView;
        c->id = d.id;
        connect(c->button, &QToolButton::clicked, this, [this, id = d.id] { pressed(id); });
        list_->setItemWidget(item, c);
        fill(c, d.id);
    }
    // Selects the first row so Return has a target as soon as the list opens.
    if (list_->count() > 0 && !list_->currentItem())
        list_->setCurrentRow(0);
    resize();
}

void DownloadManagerVC::resize()
{
    // Each row adds 45 and 44 more is added, capped at 600. Three rows give 179, and thirteen
    // would give 629, so the height stops at 600.
    setFixedSize(listWidth, std::min(600, list_->count() * 45 + 44));
}

void DownloadManagerVC::fill(DownloadItemCellView* c, int id)
{
    const DownloadManager::Downloder* d = manager_.find(id);
    // The transfer may have been cleared from the manager, in which case the row is left as it is.
    if (!d || !c)
        return;
    const QString name = QString::fromStdString(d->save.filename().string());
    c->imageViewIcon->setPixmap(iconFor(name, QString::fromStdString(d->mimeType)).pixmap(32, 32));
    c->labelText->setText(name);
    c->labelPercentage->setText(QString::fromStdString(d->progressText()));
    // The bar runs 0–1000 and gets progress() times ten, so a value of 42.5 fills 425.
    c->progressIndicator->setValue(static_cast<int>(d->progress() * 10));
    const bool done = d->state == State::done;
    c->labelPercentage->setVisible(!done);
    c->progressIndicator->setVisible(!done);
    QString info = QString::fromStdString(d->infoText());
    // Only cancelled transfers append their error text to the size line.
    if (d->state == State::cancelled && !d->error.empty())
        info += QStringLiteral(" - ") + QString::fromStdString(d->error);
    c->labelDownloadInfo->setText(info);
    c->labelDownloadInfo->setToolTip(info);
    struct Look {
        const char* icon;
        QStyle::StandardPixmap fallback;
        const char* name;
    };
    static const Look looks[] = {
        {"media-playback-pause", QStyle::SP_MediaPause, "Pause"},
        {"media-playback-start", QStyle::SP_MediaPlay, "Resume"},
        {"view-refresh", QStyle::SP_BrowserReload, "Retry"},
        {"folder-open", QStyle::SP_DirOpenIcon, "Show in folder"},
    };
    // The table is indexed by the state's integer value, so its order follows the order of State's
    // enumerators.
    const Look& look = looks[static_cast<int>(d->state)];
    c->button->setIcon(QIcon::fromTheme(QString::fromLatin1(look.icon), style()->standardIcon(look.fallback)));
    c->button->setAccessibleName(QString::fromLatin1(look.name) + QStringLiteral(" ") + name);
    c->button->setToolTip(QString::fromLatin1(look.name));
}

// Linear scan, since a row is matched by its stored id and not by position.
void DownloadManagerVC::update(int id)
{
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->data(Qt::UserRole).toInt() == id)
            fill(cell(row), id);
}

void DownloadManagerVC::pressed(int id)
{
    const DownloadManager::Downloder* d = manager_.find(id);
    if (!d)
        return;
    // A finished transfer shows its folder; any other state is handed to the manager's toggle.
    if (d->state == State::done)
        revealFile(QString::fromStdString(d->save.string()));
    else
        manager_.toggle(id);
    update(id);
}

void DownloadManagerVC::activated(QListWidgetItem* item)
{
    const DownloadManager::Downloder* d = item ? manager_.find(item->data(Qt::UserRole).toInt()) : nullptr;
    // Only finished transfers open. Activating any other row does nothing.
    if (d && d->state == State::done)
        openFile(QString::fromStdString(d->save.string()));
}

void DownloadManagerVC::actionClear()
{
    manager_.clear();
    // When clearing leaves no transfers the popup closes instead of showing an empty list.
    if (manager_.downloaders().empty()) {
        close();
        return;
    }
    reload();
}

void DownloadManagerVC::showEvent(QShowEvent* event)
{
    // The manager has one onUpdate slot, so this replaces any earlier handler. The guard skips
    // updates that arrive after this popup is deleted.
    manager_.onUpdate = [guarded = QPointer<DownloadManagerVC>(this)](const DownloadManager::Downloder& d) {
        if (guarded)
            guarded->update(d.id);
    };
    QFrame::showEvent(event);
}

void DownloadManagerVC::hideEvent(QHideEvent* event)
{
    manager_.onUpdate = nullptr;
    QFrame::hideEvent(event);
}

void DownloadManagerVC::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Return and Enter are taken only while the list has focus, so they still press the focused
    // Clear button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && list_->hasFocus()) {
        activated(list_->currentItem());
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace veyla::desktop
