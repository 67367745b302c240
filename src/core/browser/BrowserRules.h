#pragma once

#include "model/Url.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyla::browser {

// The user agent of every web view and of the typed-address probe.
inline constexpr std::string_view userAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 Safari/605.1.15";

// The log line of a refused address: "Permission not allowed for url `...`".
std::string permissionDeniedLine(std::string_view address);

// A reply the web view shows itself (else it is also handed to the download flow). An absent
// type is displayable.
bool isDisplayableContentType(const std::optional<std::string>& contentType);

// Link targets a tab opens (compared lower-cased); an empty extension counts as viewable.
bool isViewableExtension(std::string_view extension);

// The kinds of address the browser knows. Every other scheme (mailto:, ssh:, veyla:, chrome:,
// view-source:, ...) is refused outright, so nothing reaches the desktop's opener or our own
// link handler.
enum class SchemeKind { web, file, data, blob, aboutBlank, aboutOther, javascript, other };
SchemeKind schemeKind(const Url& address);

// "file:" addresses are shown only inside the client's own page folder (its local pages):
// the decoded path, made absolute and free of "..", links resolved, must lie under it.
bool isInsideFolder(const Url& fileAddress, const std::filesystem::path& folder);

} // namespace veyla::browser
