#pragma once

#include <QLabel>
#include <QUrl>
#include <QWidget>

namespace veyla::desktop {

// The product name centred along the bottom of the brand panel and of every exam-flow
// window; under the mouse (or with keyboard focus) it becomes a link to the maker's site.
class BrandLinkStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 28;
    static QUrl makerSite();

    // The name as a link: theme colour and underline while hovered or focused.
    class HoverLabel : public QLabel {
    public:
        explicit HoverLabel(QWidget* parent);
        bool isHovered() const { return hovered_; }

    protected:
        void enterEvent(QEnterEvent* event) override;
        void leaveEvent(QEvent* event) override;
        void focusInEvent(QFocusEvent* event) override;
        void focusOutEvent(QFocusEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;

    private:
        void setHovered(bool hovered);
        void restyle();
        bool hovered_ = false;
        bool keyboardFocus_ = false;
    };

    explicit BrandLinkStrip(QWidget* parent = nullptr);
    HoverLabel* label() const { return label_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    HoverLabel* label_;
};

} // namespace veyla::desktop
