/*
 * Makes a copy of the request's body and, for each file part backed by a path, reads the whole
 * file into the part, deletes the file, and clears its path. The copy replaces the request's
 * shared body, so other holders of the old body are left as they were.
 */
#include "network/MemoryParts.h"

#include <fstream>
#include <memory>

namespace veyla {

void takeFilesIntoMemory(HTTPRequest& request)
{
    if (!request.body || !request.body->files)
        return;
    auto body = std::make_shared<HTTPBody>(*request.body);
    for (auto& part : *body->files) {
        if (!part.url)
            continue;
        std::error_code ec;
        // The size is taken first, and the read below must match it exactly.
        const auto size = std::filesystem::file_size(*part.url, ec);
        if (ec)
            continue;
        std::string bytes(size, '\0');
        std::ifstream in(*part.url, std::ios::binary);
        // The peek check catches a file that grew after its size was taken. On any mismatch the
        // part keeps its path and its file stays.
        if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != std::char_traits<char>::eof())
            continue;
        in.close();
        // A failed removal is ignored; the part still switches to its in-memory bytes.
        std::filesystem::remove(*part.url, ec);
        part._data = std::move(bytes);
        part.url.reset();
    }
    request.body = body;
}

} // namespace veyla
