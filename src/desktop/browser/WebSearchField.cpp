/*
 * An address field built on QLineEdit. showPage sets the text and the host, and showIcon shows
 * that host's cached favicon or else the search icon; setFavicon fills a cache of faviconCapacity
 * hosts, dropping the oldest first. The load bar is a child widget on the bottom edge whose width
 * animation_ drives through placeBar: setLoading starts and ends a load, and setProgress only ever
 * widens the bar.
 */
#include "browser/WebSearchField.h"

#include "browser/ThemeIcon.h"

#include <QAction>
#include <QGraphicsDropShadowEffect>
#include <QTimer>
#include <QVariantAnimation>

namespace veyla::desktop {

namespace {

constexpr int barHeight = 3;
// The field grows and casts a soft shadow while the student types in it.
constexpr int restingHeight = 24;
constexpr int editingHeight = 28;

QIcon searchIcon()
{
    return themeIcon({QStringLiteral("system-search"), QStringLiteral("edit-find"), QStringLiteral("system-search-symbolic")},
                     QStyle::SP_FileDialogContentsView);
}

} // namespace

WebSearchField::WebSearchField(QWidget* parent) : QLineEdit(parent)
{
    setAccessibleName(QStringLiteral("Address"));
    setPlaceholderText(QStringLiteral("Search or enter address"));
    setFixedHeight(restingHeight);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 64));
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(8);
    shadow->setEnabled(false);
    setGraphicsEffect(shadow);
    icon_ = addAction(searchIcon(), QLineEdit::LeadingPosition);
    icon_->setToolTip(QStringLiteral("Site icon"));

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("LoadProgress"));
    bar_->setAccessibleName(QStringLiteral("Page load progress"));
    bar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar_->setStyleSheet(QStringLiteral("background: #F28C28;"));
    bar_->hide();
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(250);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { placeBar(v.toInt()); });
}

void WebSearchField::showPage(const QUrl& url)
{
    setText(url.toString());
    host_ = url.host();
    showIcon(host_);
}

void WebSearchField::showIcon(const QString& host)
{
    if (!host.isEmpty() && favicons_.contains(host)) {
        icon_->setIcon(favicons_.value(host));
        iconHost_ = host;
        return;
    }
    icon_->setIcon(searchIcon());
    iconHost_.clear();
}

void WebSearchField::setFavicon(const QString& host, const QIcon& icon)
{
    // An empty host or a null icon is ignored.
    if (host.isEmpty() || icon.isNull())
        return;
    if (!favicons_.contains(host)) {
        // A host already cached keeps its place in the order. With 10 hosts cached, an 11th
        // removes the first host in faviconOrder_.
        if (favicons_.size() >= faviconCapacity && !faviconOrder_.isEmpty())
            favicons_.remove(faviconOrder_.takeFirst());
        faviconOrder_.append(host);
    }
    favicons_.insert(host, icon);
    if (host == host_)
        showIcon(host_);
}

void WebSearchField::setLoading(bool loading)
{
    if (loading == loading_)
        return;
    loading_ = loading;
    // Each start and end bumps the ticket, so a hide still pending from an earlier end does
    // nothing once a new load has begun.
    const int ticket = ++resetTicket_;
    if (loading) {
        placeBar(0);
        bar_->show();
        // A 390 px field runs the bar to 100 px.
        animateTo(int(width() / 3.9));
        return;
    }
    // 4 px past the width, so the full bar covers the whole edge.
    animateTo(width() + 4);
    // Once full, the bar stays a moment so that a quick load is seen to have finished.
    connect(animation_, &QVariantAnimation::finished, this, [this, ticket] {
        QTimer::singleShot(500, this, [this, ticket] {
            if (ticket != resetTicket_)
                return;
            placeBar(0);
            bar_->hide();
        });
    }, Qt::SingleShotConnection);
}

void WebSearchField::setProgress(int percent)
{
    if (!loading_)
        return;
    // At 50% on a 300 px field the target is 150; the bar moves only past both its width and the
    // end of the running animation, never back.
    const int target = width() * std::clamp(percent, 0, 100) / 100;
    if (target > std::max(barWidth_, animation_->endValue().toInt()))
        animateTo(target);
}

void WebSearchField::animateTo(int target)
{
    animation_->stop();
    // Starts from the current width, so a new target continues from where the bar is.
    animation_->setStartValue(barWidth_);
    animation_->setEndValue(target);
    animation_->start();
}

void WebSearchField::placeBar(int width)
{
    barWidth_ = width;
    // Pinned to the bottom edge; resizeEvent places it again when the height changes.
    bar_->setGeometry(0, height() - barHeight, width, barHeight);
}

void WebSearchField::focusInEvent(QFocusEvent* event)
{
    setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid #303030; border-radius: 4px; padding: 1px 4px; }"));
    setFixedHeight(editingHeight);
    graphicsEffect()->setEnabled(true);
    QLineEdit::focusInEvent(event);
}

void WebSearchField::focusOutEvent(QFocusEvent* event)
{
    setStyleSheet(QString());
    setFixedHeight(restingHeight);
    graphicsEffect()->setEnabled(false);
    QLineEdit::focusOutEvent(event);
}

void WebSearchField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // The bar keeps its width, but not more than width() + 4 after the field shrinks.
    placeBar(std::min(barWidth_, width() + 4));
}

} // namespace veyla::desktop
