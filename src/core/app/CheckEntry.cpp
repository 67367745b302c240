/*
 * Runs the steps that follow the server accepting the student as a chain built back to front:
 * recording programs, then brand content, then the companion service, then done.
 */
#include "app/CheckEntry.h"

namespace veyla {

void CheckEntry::run(Response& response, const Steps& steps, std::weak_ptr<int> alive, Continue done, Continue programsChecked)
{
    // guarded wraps each continuation so that it does nothing once alive has expired.
    auto guarded = [alive](Continue next) {
        return [alive, next = std::move(next)] {
            if (!alive.expired())
                next();
        };
    };
    // steps is captured by reference and must outlive every step of the chain.
    Continue afterBrand = guarded([&steps, done] { steps.launchService(done); });
    Continue afterPrograms = guarded([&response, &steps, afterBrand, programsChecked] {
        if (programsChecked)
            programsChecked();
        if (response.hasEvent() && response.event().brand)
            steps.showBrand(afterBrand);
        else
            afterBrand();
    });
    // Without an event, or when the event may record the screen, the program check is skipped.
    if (!response.hasEvent() || response.event().canRecordScreen) {
        afterPrograms();
        return;
    }
    steps.fetchRecordingPrograms([alive, &response, &steps, afterPrograms](const Json& answer) {
        if (alive.expired() || !response.hasEvent())
            return;
        response.event().recordingProgramList = RecordingPrograms::fromAnswer(answer);
        auto running = RecordingPrograms::running(response.event(), steps.runningPrograms ? steps.runningPrograms()
                                                                                         : std::vector<RecordingPrograms::Program>{});
        // A running forbidden program stops the chain at its alert.
        if (!running.empty()) {
            steps.showRecordingPrograms(RecordingPrograms::names(running));
            return;
        }
        afterPrograms();
    });
}

} // namespace veyla
