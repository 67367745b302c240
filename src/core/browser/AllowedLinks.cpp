/*
 * Each entry's index is `first` plus its position in the input list. An entry left out for lacking
 * a host therefore leaves a gap: with the exam link and a dropped second entry, the rows are
 * numbered 1, 2, 4.
 */
#include "browser/AllowedLinks.h"

#include <algorithm>

namespace veyla::browser {

std::vector<AllowedLink> allowedLinks(const std::optional<Url>& examAddress, const std::vector<Url>& publicEntries,
                                      bool startedFromLink)
{
    std::vector<AllowedLink> links;
    if (examAddress)
        links.push_back({"Exam Link", *examAddress, 1});
    const int first = startedFromLink ? 2 : 1;
    for (std::size_t k = 0; k < publicEntries.size(); ++k) {
        const std::string& written = publicEntries[k].absoluteString();
        std::string target = written;
        std::erase(target, '*');
        // "https://*" leaves an address without host, which no tab could open.
        if (auto address = Url::parse(target); address && address->host() && !address->host()->empty())
            links.push_back({written, std::move(*address), first + static_cast<int>(k)});
    }
    return links;
}

} // namespace veyla::browser
