/*
 * Builds a screen that names the screen-recording programs found running and offers a single Close
 * button. The constructor centres the logo, title, instruction and a names label in a column, with
 * equal stretches above and below. The names label starts empty; setProgramNames fills it after
 * construction. actionClose turns off the window's close confirmation and closes it. paintEvent
 * fills the whole area with a light grey behind the labels.
 */
#include "screens/RecordingProgramAlertView.h"

#include "kit/AlertSheet.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/Window.h"

#include <QPainter>
#include <QVBoxLayout>

namespace veyla::desktop {

RecordingProgramAlertView::RecordingProgramAlertView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Recording programs"));
    auto* logo = new QLabel(this);
    logo->setPixmap(AlertSheet::logo(64));
    logo->setAlignment(Qt::AlignHCenter);
    auto* title = new Label(QStringLiteral("Screen recording programs are running"), this);
    title->setFont(Fonts::application(Fonts::Weight::bold, 18));
    auto* text = new Label(QStringLiteral("Please quit these programs, then start Veyla again:"), this);
    text->setFont(Fonts::application(Fonts::Weight::regular, 14));
    // Starts empty, so the screen is complete only after setProgramNames runs; the label keeps its
    // slot in the column even while empty.
    labelProgramNames = new Label(QString(), this);
    labelProgramNames->setFont(Fonts::application(Fonts::Weight::bold, 14));
    labelProgramNames->setAccessibleName(QStringLiteral("Program names"));
    for (QLabel* l : std::initializer_list<QLabel*>{title, text, labelProgramNames})
        l->setAlignment(Qt::AlignCenter);
    closeButton = Button::fromDescription(QStringLiteral("Close"), 44, this);
    closeButton->setFixedWidth(180);
    connect(closeButton, &FlatButton::clicked, this, &RecordingProgramAlertView::actionClose);

    // The 40-pixel margins on every side and the stretches at both ends keep the group vertically
    // centred whatever the window's height.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->addStretch(1);
    column->addWidget(logo);
    column->addWidget(title);
    column->addWidget(text);
    column->addWidget(labelProgramNames);
    column->addSpacing(16);
    column->addWidget(closeButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Focus given to the screen goes on to the Close button.
    setFocusProxy(closeButton);
}

void RecordingProgramAlertView::setProgramNames(const QString& names)
{
    labelProgramNames->setText(names);
}

void RecordingProgramAlertView::actionClose()
{
    // Does nothing unless the top-level widget is a Window. The confirmation flag is cleared and
    // closeWithoutAsking is used, so no question is asked.
    if (auto* w = qobject_cast<Window*>(window())) {
        w->warningAlert = false;
        w->closeWithoutAsking();
    }
}

void RecordingProgramAlertView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The fill is RGB 250, 250, 250 over the whole rectangle, painted under the child labels on
    // every repaint.
    p.fillRect(rect(), QColor(250, 250, 250));
}

} // namespace veyla::desktop
