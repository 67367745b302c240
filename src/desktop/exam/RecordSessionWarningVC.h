#pragma once

#include "screens/ExamWindow.h"

#include <QString>

#include <optional>

class QLabel;

namespace veyla::desktop {

// "Warning! Recorded session!": the monitors' warning to the student, one window whose text
// the next warning replaces.
class RecordSessionWarningVC : public ExamWindow {
    Q_OBJECT
public:
    explicit RecordSessionWarningVC(QWidget* parent = nullptr);

    // The message of warning kind 0 to 3; empty for any other kind.
    static QString message(int kind);
    void setLabelText(const QString& text);

    QLabel* label = nullptr;
    std::optional<QString> labelText;
};

} // namespace veyla::desktop
