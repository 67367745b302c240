/*
 * Checks how ServiceMessage picks out service URLs and what deliver does with them.
 * isServiceMessage is run over a table of URLs. deliver is run once per URL, each time with a
 * fresh recording flag and an observer that records every value published. The test then compares
 * what the observer heard and the log line deliver returned. A correct recording message changes
 * the flag and returns nothing to log; every other outcome comes back as text.
 */
#include "app/ServiceMessage.h"

#include <gtest/gtest.h>

#include <memory>

using namespace veyla;

TEST(ServiceMessage, RecognisedByItsHost)
{
    // The rows show the host alone decides: it must be exactly service, with case ignored and user
    // info, a port, a path and a query allowed. A longer host, service as a path segment, a URL
    // with no // authority and an empty string are all refused.
    struct Case {
        std::string url;
        bool service;
    } cases[] = {
        {"veyla://service?%7B%7D", true},
        {"veyla://SERVICE", true},
        {"veyla://user@service:99/path?x", true},
        {"veyla://services?x", false},
        {"veyla://other/service?x", false},
        {"veyla:service", false},
        {"veyla:Q@Q3-Q@Q4", false},
        {"veyla:!sprnt!-Q@QEV1/Ann", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Adds the URL to any failure message so the failing row can be told apart from the others
        // in the table.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ServiceMessage::isServiceMessage(c.url), c.service);
    }
}

TEST(ServiceMessage, PublishesTheRecordingFlagAndLogsEverythingElse)
{
    const std::string base = "veyla://service?";
    // The log texts show that the query is percent-decoded before JSON parsing. A valid object
    // whose isRecording is not a boolean (a string, a number, or a missing key) is logged as
    // unknown objects. JSON that is not an object is logged as a failed decode.
    struct Case {
        std::string url;
        std::optional<bool> published;
        std::string log; // empty: nothing logged; ending in "`": a prefix
    } cases[] = {
        {base + "%7B%22isRecording%22%3Atrue%7D", true, ""},
        {base + "%7B%22isRecording%22%3A%20false%2C%22x%22%3A1%7D", std::nullopt, ""}, // false is the value already held
        {base + "{\"isRecording\":true}#frag", true, ""},
        {base + "%7B%22isRecording%22%3A%22true%22%7D", std::nullopt,
         "Unknown objects `{\"isRecording\":\"true\"}` while decoding url: " + base + "%7B%22isRecording%22%3A%22true%22%7D"},
        {base + "%7B%22isRecording%22%3A1%7D", std::nullopt,
         "Unknown objects `{\"isRecording\":1}` while decoding url: " + base + "%7B%22isRecording%22%3A1%7D"},
        {base + "%7B%7D", std::nullopt, "Unknown objects `{}` while decoding url: " + base + "%7B%7D"},
        {base + "%5Btrue%5D", std::nullopt, "FAILED to DECODE url: " + base + "%5Btrue%5D"},
        {base + "true", std::nullopt, "FAILED to DECODE url: " + base + "true"},
        {base + "%7BisRecording", std::nullopt, "Decoding url `" + base + "%7BisRecording` failed with error `"},
        {base + "%7B%22isRecording%22%3Atrue", std::nullopt, "Decoding url `" + base + "%7B%22isRecording%22%3Atrue` failed with error `"},
        {base + "%ZZ", std::nullopt, "Decoding url `" + base + "%ZZ` failed with error `Cannot remove percent encoding`"},
        {base + "%22%FF%22", std::nullopt, "Decoding url `" + base + "%22%FF%22` failed with error `Cannot remove percent encoding`"},
        {"veyla://service", std::nullopt, "Decoding url `veyla://service` failed with error `The URL has no query`"},
        {base, std::nullopt, "Decoding url `" + base + "` failed with error `"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A new flag and observer for each row keep one row's value from reaching the next. The
        // flag starts false, so only a decoded true is a change the observer can hear.
        Publishable<bool> isRecording(false);
        auto owner = std::make_shared<int>();
        std::vector<bool> heard;
        isRecording.addObserver(owner, [&](const bool& v) { heard.push_back(v); });

        // deliver returns nullopt when the message was handled. Otherwise it returns the text to
        // log.
        auto log = ServiceMessage::deliver(c.url, isRecording);

        EXPECT_EQ(heard, c.published ? std::vector<bool>{*c.published} : std::vector<bool>{});
        if (c.log.empty()) {
            EXPECT_EQ(log, std::nullopt);
        } else if (c.log.back() == '`') {
            ASSERT_TRUE(log);
            EXPECT_EQ(log->substr(0, c.log.size()), c.log);
            EXPECT_EQ(log->back(), '`');
        } else {
            EXPECT_EQ(log, c.log);
        }
    }
}
