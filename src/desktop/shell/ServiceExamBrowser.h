#pragma once

#include "browser/BrowserService.h"
#include "dashboard/ExamBrowser.h"

namespace veyla::desktop {

// The exam window's view of the restricted browser service.
class ServiceExamBrowser final : public ExamBrowser {
public:
    explicit ServiceExamBrowser(BrowserService& browser) : browser_(browser) {}

    void openExam(const std::optional<Url>& start) override
    {
        browser_.openExam(start ? QUrl(QString::fromStdString(start->absoluteString())) : QUrl());
    }
    void setRemainingTime(const std::string& text) override { browser_.setRemainingTime(QString::fromStdString(text)); }
    void showCloseScreen() override { browser_.showCloseScreen(); }
    void close() override { browser_.closeAll(); }
    void setCloseButtonTitle(const std::string& title) override { browser_.setCloseButtonTitle(QString::fromStdString(title)); }
    void sendingDidFinish() override { browser_.sessionDidClose(); }

private:
    BrowserService& browser_;
};

} // namespace veyla::desktop
