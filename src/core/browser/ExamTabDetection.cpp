/*
 * Each address is checked for the attempt page first, then the review page. A review page ends the
 * exam even if no start was seen. After the end, every navigation yields none until reset.
 */
#include "browser/ExamTabDetection.h"

namespace veyla::browser {

ExamTabDetection::Step ExamTabDetection::navigated(std::string_view address, int eventType)
{
    if (eventType != 3 || ended_)
        return Step::none;
    if (address.find("attempt.php?attempt") != std::string_view::npos) {
        if (started_)
            return Step::none;
        started_ = true;
        return Step::startExam;
    }
    if (address.find("review.php") != std::string_view::npos) {
        ended_ = true;
        return Step::endExam;
    }
    return Step::none;
}

} // namespace veyla::browser
