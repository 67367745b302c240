/*
 * Holds the fixed list of page resource extensions and checks a single extension against it.
 */
#include "model/PageResources.h"

#include <algorithm>

namespace veyla {

const std::vector<std::string>& pageResourceExtensions()
{
    // Built once, on the first call, and returned by reference.
    static const std::vector<std::string> list{"css", "js", "ttf", "woff", "png", "svg", "jpg", "jpeg", "ico"};
    return list;
}

bool isPageResourceExtension(std::string_view extension)
{
    const auto& list = pageResourceExtensions();
    // Exact match only: "CSS" and ".css" are not found.
    return std::find(list.begin(), list.end(), extension) != list.end();
}

} // namespace veyla
