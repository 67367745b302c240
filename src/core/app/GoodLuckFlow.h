#pragma once

#include "app/CheckEntry.h"
#include "model/JsonReaders.h"
#include "model/Response.h"

#include <functional>
#include <memory>
#include <string>

namespace veyla {

// The way into the checks from a quiz link: the event's permissions from the server, then
// the steps into the checks. The good-luck screen shows the states it asks for.
class GoodLuckFlow {
public:
    static constexpr const char* unknownError = "Unknown error!";

    struct Screen {
        std::function<void()> busy;  // title, paragraph and button hidden, progress running
        std::function<void()> idle;  // progress stopped (the rest stays hidden)
        std::function<void(const std::string& message)> alert;
        std::function<void(bool)> setContinueEnabled;
        std::function<void()> showPairing;
        std::function<void()> handOver;
    };
    struct Parts {
        Response& response;
        // "mod_api/get_team_url_new/", retried until the server answers.
        std::function<void(std::function<void(const Json&)>)> sendTeamURL;
        // "mod_api/received_exam_start/", its own retrying send; nobody waits for it.
        std::function<void()> sendReceivedExamStart;
        std::function<void()> prepareReferenceFace;
        CheckEntry::Steps entry;
    };

    GoodLuckFlow(Parts parts, Screen screen);
    GoodLuckFlow(const GoodLuckFlow&) = delete;
    GoodLuckFlow& operator=(const GoodLuckFlow&) = delete;

    void didTappedContinue();
    bool isStarted() const { return started_; }

private:
    Parts parts_;
    Screen screen_;
    bool started_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

} // namespace veyla
