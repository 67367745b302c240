#pragma once

#include "broker/MQTTMessage.h"
#include "monitor/Mobile.h"
#include "monitor/MonitorStream.h"

namespace veyla {

// The monitors' part of the exam window's broker handler: the monitor type (the instructor's
// mosaic), the stream switch and the companion's state. True when the message was theirs.
// Companion and stream messages count only while the exam runs.
bool handleMonitorMessage(const MQTTMessage& message, bool examRunning, Monitor::Mobile& mobile, Monitor::MonitorStream& stream);

} // namespace veyla
