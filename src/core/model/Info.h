#pragma once

#include "model/JsonReaders.h"

#include <string>

namespace veyla {

// A broker message: who sent it, its kind ("type" on the wire) and its value.
struct Info {
    std::string user;
    std::string topic;
    Json value;

    Info() = default;
    Info(std::string user, std::string topic, Json value)
        : user(std::move(user)), topic(std::move(topic)), value(std::move(value)) {}
    // Never throws: members of another type read as empty, a missing "value" as null.
    explicit Info(const Json& object);

    Json toJson() const;
};

} // namespace veyla
