#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veyla {

// Path extensions of the files a page loads for itself (styles, scripts, fonts, pictures).
// A page that is allowed may fetch these from any host. Compared as written.
const std::vector<std::string>& pageResourceExtensions();
bool isPageResourceExtension(std::string_view extension);

} // namespace veyla
