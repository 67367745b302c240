#pragma once

#include "app/RecordingPrograms.h"
#include "model/JsonReaders.h"
#include "model/Response.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veyla {

// The steps that both ways into the checks (login and the good-luck screen) take once the
// server accepted the student: the forbidden recording programs, the brand content, the
// companion service. Each step starts the next from its own completion.
class CheckEntry {
public:
    using Continue = std::function<void()>;
    struct Steps {
        // Sends "mod_api/black_list_mac/" (retried until answered) and hands over the answer.
        std::function<void(std::function<void(const Json&)>)> fetchRecordingPrograms;
        std::function<std::vector<RecordingPrograms::Program>()> runningPrograms;
        // The alert with the names of running forbidden programs; the way into the checks stops there.
        std::function<void(const std::string& names)> showRecordingPrograms;
        // The brand content panel; runs its argument once the panel is done.
        std::function<void(Continue)> showBrand;
        // Starts the companion service; runs its argument only when it started
        // (a failure shows the launch-failure sheet, which ends the client).
        std::function<void(Continue)> launchService;
    };

    // Runs the steps for the session's event and then `done`; `programsChecked` runs once the
    // recording programs passed (at once when the event may record the screen). Nothing runs
    // once `alive` expired.
    static void run(Response& response, const Steps& steps, std::weak_ptr<int> alive, Continue done,
                    Continue programsChecked = {});
};

} // namespace veyla
