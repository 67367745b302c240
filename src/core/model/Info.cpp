/*
 * Converts broker messages to and from JSON; the wire key "type" fills topic, and a missing
 * "value" stays null.
 */
#include "model/Info.h"

namespace veyla {

Info::Info(const Json& object)
    : user(json::plainText(object, "user").value_or("")),
      topic(json::plainText(object, "type").value_or(""))
{
    if (const Json* v = json::member(object, "value"))
        value = *v;
}

Json Info::toJson() const
{
    return Json{{"user", user}, {"type", topic}, {"value", value}};
}

} // namespace veyla
