/*
 * Tests CookieJar, which stores cookies and builds the Cookie header for an address; an injected
 * clock lets the tests drive expiry by hand. The header keeps the cookies whose domain, path,
 * secure flag and expiry match. The jar refuses cookies with an empty name or with a value holding
 * line breaks or a semicolon.
 */
#include "browser/CookieJar.h"

#include <gtest/gtest.h>

namespace veyla::browser {
namespace {

TEST(CookieJar, HeaderForMatchesDomainPathSecureAndExpiry)
{
    using namespace std::chrono;
    auto now = system_clock::time_point(hours(1000));
    // The clock lambda reads now by reference, so advancing now later moves the jar's time.
    CookieJar jar([&] { return now; });
    jar.add({"session", "abc", "lms.example", "/", false, true, std::nullopt});
    jar.add({"wide", "1", ".example", "/", false, true, std::nullopt});
    jar.add({"quiz", "q", "lms.example", "/mod/quiz", false, true, std::nullopt});
    jar.add({"safe", "s", "lms.example", "/", true, true, std::nullopt});
    jar.add({"short", "x", "lms.example", "/", false, true, now + seconds(10)});

    auto header = [&](const char* address) { return jar.headerFor(*Url::parse(address)); };
    // The longer /mod/quiz path puts quiz first, the rest keep insertion order, and safe is left
    // out over http.
    EXPECT_EQ(header("http://lms.example/mod/quiz/attempt.php"), "quiz=q; session=abc; wide=1; short=x");
    EXPECT_EQ(header("https://lms.example/"), "session=abc; wide=1; safe=s; short=x");
    // The host matches regardless of case, but /mod/quizzes is not under the /mod/quiz path.
    EXPECT_EQ(header("http://LMS.example/mod/quizzes"), "session=abc; wide=1; short=x");
    EXPECT_EQ(header("http://other.example/"), "wide=1");
    EXPECT_EQ(header("http://sub.lms.example/"), "wide=1");      // host-only cookies stay on their host
    EXPECT_EQ(header("http://badexample/"), "");
    EXPECT_EQ(header("mailto:a@lms.example"), "");

    // Eleven seconds on, the ten-second cookie has expired.
    now += seconds(11);
    EXPECT_EQ(header("http://lms.example/"), "session=abc; wide=1");

    // Same name, domain and path replaces the old value.
    jar.add({"session", "new", "lms.example", "/", false, true, std::nullopt});
    jar.remove("wide", ".example", "/");
    EXPECT_EQ(header("http://lms.example/"), "session=new");
    jar.clear();
    EXPECT_EQ(header("http://lms.example/"), "");
}

TEST(CookieJar, UnsafeCookiesAreNotKept)
{
    CookieJar jar;
    jar.add({"a", "1\r\nX-Evil: 1", "h.example", "/", false, true, std::nullopt});
    jar.add({"b", "1; c=2", "h.example", "/", false, true, std::nullopt});
    jar.add({"", "1", "h.example", "/", false, true, std::nullopt});
    EXPECT_EQ(jar.size(), 0u);
}

} // namespace
} // namespace veyla::browser
