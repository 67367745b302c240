/*
 * Packs a scanning session's pictures into one PDF and files it among the current event's
 * documents. The PDF is drafted hidden in the home event folder, the scanned-page folder is
 * removed, and the draft is renamed to the next numbered report name. The address is then recorded
 * in the Response. Each failure is logged with one prefix and yields no address.
 */
#include "storage/Utility.h"

#include "model/AppError.h"
#include "model/Response.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include <iostream>

namespace veyla {

namespace fs = std::filesystem;

std::optional<fs::path> Utility::imagesToPDF(const fs::path& folder, Response& response, const GlobalConstants& constants,
                                             Logger& logger)
{
    const std::string prefix = "Sending Scaned Images[Error]: ";
    if (!response.hasEvent()) {
        logger.log(prefix + "there is no current event");
        // Without an event there is no event folder, so nothing is written and the scan folder is
        // left in place.
        return std::nullopt;
    }
    const fs::path eventFolder = constants.homeEventFolder(response.event().eventName);
    // Built beside its final place (hidden, so not counted by the numbering) and moved
    // there once the scanned pages are gone.
    const fs::path draft = eventFolder / ".scanned-pages.pdf.part";
    int pages = 0;
    try {
        pages = writePDF(folder, draft);
    } catch (const AppError& e) {
        logger.log(prefix + e.what());
        return std::nullopt;
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
        logger.log(prefix + error.message());
        // The draft goes too, so a failed removal leaves no stray PDF behind.
        fs::remove(draft, error);
        return std::nullopt;
    }
    // The folder is already gone here even when it held no usable picture.
    if (pages == 0)
        return std::nullopt;
    // Numbering is worked out only now, when the hidden draft cannot be counted.
    const fs::path address = numberedFileAddress(response.reportFileName("pdf"), eventFolder);
    fs::rename(draft, address, error);
    if (error) {
        logger.log(prefix + error.message());
        fs::remove(draft, error);
        return std::nullopt;
    }
    const Url url = Url::file(address);
    response.userFiles.push_back(url);
    // Refreshes the document names after the list change so they include the new file.
    response.refreshDocumentNames();
    std::cout << "PDF written to url: " << url.absoluteString() << std::endl;
    return address;
}

} // namespace veyla
