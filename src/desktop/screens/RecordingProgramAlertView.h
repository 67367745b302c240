#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace veyla::desktop {

class Button;

// Shown over a screen when forbidden screen-recording programs run; its button closes the window.
class RecordingProgramAlertView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingProgramAlertView(QWidget* parent = nullptr);

    QLabel* labelProgramNames;
    Button* closeButton;
    void setProgramNames(const QString& names);
    void actionClose();

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace veyla::desktop
