#pragma once

#include <QPointer>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "evidence/EarlierEvidence.h"
#endif

#include <memory>

class QProgressBar;

namespace veyla::desktop {

class Label;
class Window;

// The small window a start shows while evidence of an earlier exam is still being sent: what
// it is, how far it has come, and a button that hides it (sending goes on). The presenter
// decides everything; the window only shows its progress.
class EarlierEvidenceWindow : public QWidget {
    Q_OBJECT
public:
    // Starts the presenter with a new window; nothing is shown (and null returned) when no
    // earlier evidence waits. The window closes itself a few seconds after everything went.
    static QPointer<EarlierEvidenceWindow> open(evidence::EarlierEvidence& presenter);

    void showProgress(const evidence::EarlierEvidence::Progress& progress);
    QString progressText() const;

private:
    EarlierEvidenceWindow();
    class Adapter;

    Label* title_;
    Label* text_;
    QProgressBar* bar_;
    std::shared_ptr<Adapter> adapter_;
    QPointer<Window> window_;
};

} // namespace veyla::desktop
