/*
 * Builds the recorded-session warning window: one red, centred, serif label, at most 300 px wide,
 * in a body with 16 px margins. message maps a warning kind to its fixed text. setLabelText shows
 * a text, keeps it in labelText and also makes it the label's accessible name, so an assistive
 * reader announces the warning itself.
 */
#include "exam/RecordSessionWarningVC.h"

#include "kit/Label.h"

#include <QVBoxLayout>

namespace veyla::desktop {

RecordSessionWarningVC::RecordSessionWarningVC(QWidget* parent) : ExamWindow(parent)
{
    title = QStringLiteral("Warning! Recorded session!");
    identifier = QStringLiteral("recordsessionwarning");
    linkStrip()->hide();
    label = new Label(QString(), this);
    // Times-Roman is TeX Gyre Termes here; the emoji come from the colour emoji font.
    QFont font(QStringLiteral("TeX Gyre Termes"));
    font.setPixelSize(20); // 20 points of the original screens, which are pixels here
    font.setStyleHint(QFont::Serif);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setMaximumWidth(300);
    label->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    // Strong focus lets the keyboard, and so an assistive reader, land on the label even though it
    // is not editable.
    label->setFocusPolicy(Qt::StrongFocus);
    body()->setContentsMargins(16, 16, 16, 16);
    body()->addWidget(label, 1, Qt::AlignCenter);
}

QString RecordSessionWarningVC::message(int kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("Hello 👋 Please keep your face in the camera view.");
    case 1:
        return QStringLiteral("Hello 👋 Your Mobile Companion app 📱 is minimized. Please return to it and don't close the app during the exam.");
    case 2:
        return QStringLiteral("Hello 👋 Your Mobile Companion app 📱 camera view is all dark. Please make sure it's capturing properly during the exam.");
    case 3:
        return QStringLiteral("Hello 👋 Please make sure you focus on your exam. Your session will be reviewed by the instructor 👍");
    default:
        // Any kind outside 0 to 3 yields an empty string.
        return {};
    }
}

void RecordSessionWarningVC::setLabelText(const QString& text)
{
    labelText = text;
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace veyla::desktop
