#pragma once

#include <QHash>
#include <QIcon>
#include <QLineEdit>
#include <QStringList>
#include <QUrl>

class QAction;
class QVariantAnimation;

namespace veyla::desktop {

// The address field of a tab: the page's address with its site's icon in front, a thin load
// progress bar along its bottom edge, and a frame, more height and a shadow while it has the focus.
class WebSearchField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int faviconCapacity = 10;

    explicit WebSearchField(QWidget* parent = nullptr);

    // The page's address: the text, and the icon of its host (the search icon without one).
    void showPage(const QUrl& url);
    // The engine's icon for the page of `host`; kept for later pages of that host.
    void setFavicon(const QString& host, const QIcon& icon);
    bool hasFavicon(const QString& host) const { return favicons_.contains(host); }
    // The host whose icon is shown, empty while the search icon is.
    QString iconHost() const { return iconHost_; }

    // A load starts (the bar runs to a third), progresses, or ends (the bar fills, then goes).
    void setLoading(bool loading);
    void setProgress(int percent);
    QWidget* progressBar() const { return bar_; }
    bool isLoading() const { return loading_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void animateTo(int width);
    void placeBar(int width);
    void showIcon(const QString& host);

    QAction* icon_ = nullptr;
    QWidget* bar_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    QHash<QString, QIcon> favicons_;
    QStringList faviconOrder_; // oldest first: the first to go once the cache is full
    QString host_;
    QString iconHost_;
    bool loading_ = false;
    int barWidth_ = 0;
    int resetTicket_ = 0;
};

} // namespace veyla::desktop
