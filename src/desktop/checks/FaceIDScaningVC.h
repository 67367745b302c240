#pragma once

#include "screens/ExamWindow.h"

#ifndef Q_MOC_RUN
#include "checks/ChecksFlow.h"
#include <functional>
#include <memory>
#include <optional>
#endif

#include <QPointer>

class QLabel;
class QProgressBar;

namespace veyla::desktop {

class AudioTestingErrorView;
class CheckServices;
class Client;
class FaceIDScanningErrorView;
class MobileTestingErrorView;
class ScaningView;
class SendRequestView;

// The check screen: shows the check sequence's panels and status line in the main window and
// hands the student's actions to it.
class FaceIDScaningVC : public ExamWindow {
    Q_OBJECT
public:
    struct HandOver {
        std::function<void(QWidget* checks)> showDashboard;
        std::function<void(QWidget* checks, ChecksFlow::Tutorial)> openTutorial;
    };
    // The ID chooser's answer in tests: a file name, or none for a cancelled chooser.
    using FileAnswerer = std::function<std::optional<QString>()>;
    static void setFileAnswerer(FileAnswerer answerer);

    FaceIDScaningVC(Client& client, CheckServices& services, HandOver handOver, QWidget* parent = nullptr);
    ~FaceIDScaningVC() override;

    ChecksFlow& flow() { return *flow_; }
    // The panel on show (none while only the status line shows).
    QWidget* currentPanel() const { return current_; }

    ScaningView* faceAndIdView = nullptr;
    ScaningView* faceView = nullptr;
    FaceIDScanningErrorView* errorView = nullptr;
    AudioTestingErrorView* audioErrorView = nullptr;
    MobileTestingErrorView* mobileErrorView = nullptr;
    SendRequestView* requestView = nullptr;
    QLabel* statusLabel;
    QProgressBar* spinner;

    void didTappedFaceScan();
    void didTappedBrowseFiles();

signals:
    void panelShown(QWidget* panel);

private:
    void showPanel(const ChecksFlow::PanelContent& content);
    QWidget* panelFor(ChecksFlow::Panel panel);
    void chosenIdFile(const QString& file);

    Client& client_;
    CheckServices& services_;
    HandOver handOver_;
    QWidget* panelHost_;
    QPointer<QWidget> current_;
    std::unique_ptr<ChecksFlow> flow_;
    bool started_ = false;
};

} // namespace veyla::desktop
