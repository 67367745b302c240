// libFuzzer target: any payload on any topic decodes to a message or fails with AppError;
// nothing else may escape, crash or leak.
#include "broker/MQTTMessage.h"
#include "model/Utf8.h"
#include "model/AppError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the topic kind, the rest is the payload as it came off the wire.
    const bool companion = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = veyla::utf8Text(bytes);
    try {
        veyla::MQTTMessage m = veyla::MQTTMessage::parse(text, companion);
        if (m.name().empty() || !m.toJson().is_object())
            std::abort();
    } catch (const veyla::AppError& e) {
        if (std::string_view(e.what()).empty())
            std::abort();
    }
    return 0;
}
