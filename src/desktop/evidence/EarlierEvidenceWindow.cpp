/*
 * Shows a presenter's progress in sending earlier evidence inside a small standard window. open
 * builds the content widget, starts the presenter with an adapter that forwards progress back
 * through a guarded pointer, paints the current progress once and then wraps the content in a
 * StandardWindow. showProgress fills the label and the bar. Once the progress reports finished, it
 * schedules the wrapping window to close itself three seconds later.
 */
#include "evidence/EarlierEvidenceWindow.h"

#include "kit/FlatButton.h"
#include "kit/Label.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"

#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace veyla::desktop {

// The presenter holds its view weakly; the adapter lives as long as the window.
class EarlierEvidenceWindow::Adapter final : public evidence::EarlierEvidence::View {
public:
    explicit Adapter(EarlierEvidenceWindow* window) : window_(window) {}
    void showProgress(const evidence::EarlierEvidence::Progress& progress) override
    {
        // The QPointer becomes null once the window is destroyed, so progress that arrives after
        // that is dropped instead of reaching a deleted widget.
        if (window_)
            window_->showProgress(progress);
    }

private:
    QPointer<EarlierEvidenceWindow> window_;
};

EarlierEvidenceWindow::EarlierEvidenceWindow()
{
    setAccessibleName(QStringLiteral("Earlier evidence"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    title_ = new Label(QString::fromStdString(evidence::EarlierEvidence::title()), this);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSize(15);
    title_->setFont(bold);
    title_->setAccessibleName(QStringLiteral("Earlier evidence title"));
    text_ = new Label({}, this);
    text_->setAccessibleName(QStringLiteral("Earlier evidence progress"));
    bar_ = new QProgressBar(this);
    bar_->setAccessibleName(QStringLiteral("Earlier evidence sent"));
    bar_->setTextVisible(false);
    auto* hide = FlatButton::themed(QStringLiteral("Hide"), QSize(120, 36), 18, this);
    hide->setAccessibleName(QStringLiteral("Hide"));
    hide->setFocusPolicy(Qt::StrongFocus);
    // Focus given to the window passes to Hide, so the setFocus in open lands on the button.
    setFocusProxy(hide);
    connect(hide, &QAbstractButton::clicked, this, [this] {
        // window_ is set only in open, after the content is wrapped; before that, or once the
        // wrapper is gone, the click does nothing.
        if (window_)
            window_->closeWithoutAsking();
    });
    layout->addWidget(title_);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    layout->addWidget(hide, 0, Qt::AlignRight);
    // The adapter is made last, after every widget it may update exists; this shared pointer is
    // what keeps it alive.
    adapter_ = std::make_shared<Adapter>(this);
}

QPointer<EarlierEvidenceWindow> EarlierEvidenceWindow::open(evidence::EarlierEvidence& presenter)
{
    auto* content = new EarlierEvidenceWindow();
    // When start refuses, the content has no parent yet, so it is deleted here and null is
    // returned.
    if (!presenter.start(content->adapter_)) {
        delete content;
        return nullptr;
    }
    // Painted before the window opens, so the first frame already shows the current counts.
    content->showProgress(presenter.progress());
    content->window_ = StandardWindow::open(content, QSize(560, 300));
    // Closing only hides the report: the evidence goes on being sent.
    content->window_->canCancelOperation = true;
    content->window_->setWindowTitle(QStringLiteral("Veyla"));
    content->setFocus();
    return content;
}

void EarlierEvidenceWindow::showProgress(const evidence::EarlierEvidence::Progress& p)
{
    text_->setText(QString::fromStdString(evidence::EarlierEvidence::progressText(p)));
    // Dropped items count as done, so the bar still reaches its end when some evidence was lost:
    // total 10, sent 6, dropped 1 gives 7 of 10.
    const auto done = p.sent + p.dropped;
    // A range of at least 1 avoids setRange(0, 0), which QProgressBar draws as a busy indicator;
    // with total 0 and finished, the bar shows 1 of 1, full.
    bar_->setRange(0, static_cast<int>(std::max<std::size_t>(p.total, 1)));
    bar_->setValue(static_cast<int>(p.finished ? std::max<std::size_t>(p.total, 1) : done));
    if (p.finished && window_) {
        QPointer<Window> window = window_;
        // The Window is the timer's context, so the call is dropped if that window is destroyed
        // within the three seconds.
        QTimer::singleShot(3000, window, [window] {
            if (window)
                window->closeWithoutAsking();
        });
    }
}

QString EarlierEvidenceWindow::progressText() const
{
    return text_->text();
}

} // namespace veyla::desktop
