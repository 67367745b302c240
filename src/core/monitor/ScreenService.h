#pragma once

#include "model/Image.h"
#include "platform/ScreenSource.h"

#include <functional>
#include <optional>

namespace veyla {

class Logger;

// Pictures of the main display for the screen recording, the stream, the program monitor and
// the instructor's mosaic.
class ScreenService {
public:
    // Lays the exam page over the display picture while the exam browser is in front and the
    // event does not allow screen recording. The browser fills it in; until then a capture is
    // the display picture.
    using ExamPageComposer = std::function<Image(const Image& display)>;

    ScreenService(platform::ScreenSource& source, Logger& logger) : source_(source), logger_(logger) {}

    // The display picture (BGR), or none with the reason logged.
    std::optional<Image> capture();
    // The display picture as pictures::scaledToWidth draws it (BGR, width x even height),
    // shrunk bilinearly straight from the grab: the monitors' pictures of every second cost a
    // fraction of an area-averaged shrink of the whole display. An empty picture when it cannot
    // be scaled; none when the grab failed (the reason logged).
    std::optional<Image> capture(int width);

    ExamPageComposer examPage;

private:
    std::optional<platform::ScreenPicture> grab();

    platform::ScreenSource& source_;
    Logger& logger_;
};

} // namespace veyla
