#pragma once

#include "browser/BrowserService.h"
#include "dashboard/ExamBrowser.h"

#include <functional>
#include <string>

namespace veyla::desktop {

// The exam window's view of the restricted browser service.
class ServiceExamBrowser final : public ExamBrowser {
public:
    explicit ServiceExamBrowser(BrowserService& browser) : browser_(browser) {}

    void openExam(const std::optional<Url>& start) override
    {
        browser_.openExam(start ? QUrl(QString::fromStdString(start->absoluteString())) : QUrl());
    }
    void setRemainingTime(const std::string& text) override
    {
        browser_.setRemainingTime(QString::fromStdString(text));
        if (onRemainingTime)
            onRemainingTime(text);
    }
    void showCloseScreen() override { browser_.showCloseScreen(); }
    void close() override
    {
        browser_.closeAll();
        if (onClose)
            onClose();
    }
    void setCloseButtonTitle(const std::string& title) override { browser_.setCloseButtonTitle(QString::fromStdString(title)); }
    void sendingDidFinish() override { browser_.sessionDidClose(); }

    // The in-app exam page hears the countdown too, and the end of the exam (which closes the browser).
    std::function<void(const std::string&)> onRemainingTime;
    std::function<void()> onClose;

private:
    BrowserService& browser_;
};

} // namespace veyla::desktop
