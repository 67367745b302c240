/*
 * Handles the good-luck screen's continue press: the team-URL request, an update of the held event
 * from its answer, then the shared entry steps into the checks. Callbacks hold a weak copy of
 * alive_, so an answer that arrives after the flow is destroyed is dropped.
 */
#include "app/GoodLuckFlow.h"

namespace veyla {

GoodLuckFlow::GoodLuckFlow(Parts parts, Screen screen) : parts_(std::move(parts)), screen_(std::move(screen))
{
    // The original brand step is captured by value before it is replaced, so the wrapper calls
    // that step rather than itself.
    parts_.entry.showBrand = [this, brand = parts_.entry.showBrand](CheckEntry::Continue next) {
        screen_.setContinueEnabled(false);
        brand(std::move(next));
    };
}

void GoodLuckFlow::didTappedContinue()
{
    if (started_)
        return; // the button is hidden by the first press
    started_ = true;
    screen_.busy();
    if (parts_.prepareReferenceFace)
        parts_.prepareReferenceFace();
    std::weak_ptr<int> alive = alive_;
    parts_.sendTeamURL([this, alive](const Json& answer) {
        if (alive.expired())
            return;
        if (!answer.is_object() || !parts_.response.hasEvent()) {
            screen_.alert(unknownError);
            return;
        }
        screen_.idle();
        if (auto error = parts_.response.event().update(answer)) {
            screen_.alert(*error);
            return;
        }
        CheckEntry::run(parts_.response, parts_.entry, alive_, [this] {
            screen_.handOver();
            if (parts_.response.hasEvent() && parts_.response.event().mobile && screen_.showPairing)
                screen_.showPairing();
        }, [this] { parts_.sendReceivedExamStart(); });
    });
}

} // namespace veyla
