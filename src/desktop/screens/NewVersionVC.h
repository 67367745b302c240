#pragma once

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers the core pulls in
#include "app/NewVersion.h"
#endif
#include "screens/ExamWindow.h"

class QLabel;

namespace veyla::desktop {

class Button;

// The notice that a newer release exists; its only action is the download.
class NewVersionVC : public ExamWindow {
    Q_OBJECT
public:
    explicit NewVersionVC(NewVersion version, QWidget* parent = nullptr);

    NewVersion version;
    Button* downloadButton;

    // The release's link, or the maker's page when the link is not an address.
    static QString downloadAddress(const NewVersion& version);
    // Opens the address with the default program and closes the window.
    void actionDownload();

protected:
    void showEvent(QShowEvent*) override;
};

} // namespace veyla::desktop
