/*
 * Builds the body of a request, either a URL-encoded form or a multipart body, and encodes it as a
 * Stream of segments, each holding in-memory text, an open file, or a Reader from a Source. open()
 * lays the parts out in a fixed order: text parameters, the exam answers as JSON, the exam
 * parameters, answer files, file parts, then the closing boundary. Neighbouring text pieces are
 * merged into one segment. Stream::read walks the segments with index_ and offset_, dropping each
 * file or reader as soon as its bytes are out. bytes() drains a fresh stream into one string.
 */
#include "network/HTTPBody.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <random>

namespace veyla {

namespace {

constexpr const char* CRLF = "\r\n";

// A file name inside a part header: the quote and line breaks would end the header or the part
// early, so they are written as %22, %0D and %0A (as browsers send such names).
std::string headerFileName(const std::string& name)
{
    // Example: a name `a"b` is written as `a%22b`, so the closing quote of filename="..." stays
    // the last quote on the header line.
    std::string out;
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// A JSON string goes out as its bare text, so "abc" is sent as abc and not as "abc" with quotes;
// any other value is sent as its dump, e.g. 5 as 5 and true as true.
std::string describe(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

} // namespace

// Each factory fills exactly one of _data, url or source. In open() a part with _data is sent from
// memory, else from source, else from url.
HTTPBody::File HTTPBody::File::fromData(std::string key, std::string fileName, std::string data)
{
    File f;
    f.key = std::move(key);
    f.fileName = std::move(fileName);
    f._data = std::move(data);
    return f;
}

HTTPBody::File HTTPBody::File::fromURL(std::string key, std::string fileName, std::filesystem::path url)
{
    File f;
    f.key = std::move(key);
    f.fileName = std::move(fileName);
    f.url = std::move(url);
    return f;
}

HTTPBody::File HTTPBody::File::fromSource(std::string key, std::string fileName, std::shared_ptr<const Source> source)
{
    File f;
    f.key = std::move(key);
    f.fileName = std::move(fileName);
    f.source = std::move(source);
    return f;
}

std::string HTTPBody::newBoundary()
{
    // The engine is seeded once per thread, so calls on different threads never share generator
    // state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    unsigned char b[16];
    // Two 64-bit draws fill the 16 bytes.
    for (int i = 0; i < 16; i += 8) {
        auto v = random();
        std::memcpy(b + i, &v, 8);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // 16 bytes give 32 hex digits, with dashes before bytes 4, 6, 8 and 10, which gives the
    // 8-4-4-4-12 layout, 36 characters in all.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

HTTPBody::HTTPBody(ContentType type) : contentType(std::move(type)) {}

// Each multipart constructor makes its own new boundary, so two bodies never share one.
HTTPBody::HTTPBody(Parameters parameters) : HTTPBody(ContentType::multipart{newBoundary()})
{
    this->parameters = std::move(parameters);
}

HTTPBody::HTTPBody(File file, Parameters parameters) : HTTPBody(ContentType::multipart{newBoundary()})
{
    files = std::vector<File>{std::move(file)};
    this->parameters = std::move(parameters);
}

HTTPBody::HTTPBody(ExamModeParameters parametersExamMode, std::vector<Json> answersExamMode, AnswerFiles filesAnswers)
    : HTTPBody(ContentType::multipart{newBoundary()})
{
    this->parametersExamMode = std::move(parametersExamMode);
    this->answersExamMode = std::move(answersExamMode);
    this->filesAnswers = std::move(filesAnswers);
}

// A form body has no boundary, so open() takes the form branch and ignores every field but
// parameters.
HTTPBody HTTPBody::form(Parameters parameters)
{
    HTTPBody body{ContentType::urlEncoded{}};
    body.parameters = std::move(parameters);
    return body;
}

std::string HTTPBody::contentTypeHeader() const
{
    // A null boundary means a form body, which is the only other content type.
    if (auto* boundary = contentType.boundary())
        return "multipart/form-data; boundary=" + *boundary;
    return "application/x-www-form-urlencoded";
}

std::string formEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The check c < 0x80 keeps a locale-dependent isalnum from passing high bytes unescaped.
        // Example: "a b&é" becomes "a+b%26%C3%A9", the é being its two UTF-8 bytes.
        if (std::isalnum(c) && c < 0x80)
            out += static_cast<char>(c);
        else if (c == '*' || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

HTTPBody::Stream HTTPBody::open() const
{
    Stream stream;
    // Skips empty pieces and appends to the last segment when that segment is text, so headers and
    // values in a row become one segment. A file or reader segment breaks the run. Text lengths
    // are filled in after the layout.
    auto text = [&](const std::string& piece) {
        if (piece.empty())
            return;
        if (!stream.segments_.empty() && !stream.segments_.back().file && !stream.segments_.back().reader)
            stream.segments_.back().text += piece;
        else
            stream.segments_.push_back({piece, nullptr, nullptr, 0});
    };

    // Form branch: one text segment such as "a=1&b=x+y", with keys and values encoded by
    // formEncode.
    if (!contentType.boundary()) {
        std::string out;
        if (parameters) {
            for (const auto& [key, value] : *parameters) {
                if (!out.empty())
                    out += '&';
                out += formEncode(key) + "=" + formEncode(value);
            }
        }
        text(out);
    } else {
        const std::string dash = "--" + *contentType.boundary();
        if (parameters)
            for (const auto& [key, value] : *parameters)
                text(dash + CRLF + "Content-Disposition:form-data; name=\"" + key + "\"" + CRLF + CRLF + value + CRLF);
        // All answers go in one part named "answers" as a single JSON array. If serializing
        // throws, the message is printed and this part is left out while the rest of the body is
        // still built.
        if (answersExamMode) {
            try {
                std::string json = Json(*answersExamMode).dump();
                text(dash + CRLF + "Content-Disposition: form-data; name=\"answers\"" + CRLF + CRLF + json + CRLF);
            } catch (const std::exception& e) {
                std::cout << "Error: JSON serialization error - " << e.what() << std::endl;
            }
        }
        if (parametersExamMode)
            for (const auto& [key, value] : *parametersExamMode)
                text(dash + CRLF + "Content-Disposition: form-data; name=\"" + key + "\"" + CRLF + CRLF + describe(value) + CRLF);
        // A part's bytes from disk or a source: opened and its length fixed now; false when
        // it cannot be read (the part is then left out entirely).
        struct Opened {
            std::shared_ptr<std::FILE> handle;
            std::shared_ptr<Reader> reader;
            std::uint64_t length = 0;
        };
        // source is used before url. The length is fixed here, from the reader's size() or from
        // fstat, and Stream::read later expects exactly that many bytes. A path that is not a
        // regular file, such as a directory, counts as unreadable.
        auto openPart = [](const std::optional<std::filesystem::path>& url, const std::shared_ptr<const Source>& source, Opened& o) {
            if (source) {
                o.reader = source->open();
                if (!o.reader)
                    return false;
                o.length = o.reader->size();
                return true;
            }
            if (!url)
                return false;
            o.handle.reset(std::fopen(url->c_str(), "rb"), Stream::FileCloser{});
            struct stat st {};
            if (!o.handle || fstat(fileno(o.handle.get()), &st) != 0 || !S_ISREG(st.st_mode))
                return false;
            o.length = static_cast<std::uint64_t>(st.st_size);
            return true;
        };
        // A zero-length part adds no segment, so its headers are followed straight by the CRLF.
        auto partBytes = [&](const Opened& o) {
            if (o.length > 0)
                stream.segments_.push_back({{}, o.handle, o.reader, o.length});
        };
        if (filesAnswers) {
            for (const auto& [key, file] : *filesAnswers) {
                // With neither url nor source, data is sent, even when it is empty. An answer file
                // that cannot be opened is skipped with its headers, so it leaves no trace on the
                // wire.
                const bool fromDisk = file.url || file.source;
                Opened opened;
                if (fromDisk && !openPart(file.url, file.source, opened))
                    continue;
                text(dash + CRLF + "Content-Disposition: form-data; name=\"" + key + "\"; filename=\"" + headerFileName(file.fileName) + "\"" + CRLF +
                     "Content-Type: application/octet-stream" + CRLF + CRLF);
                if (fromDisk)
                    partBytes(opened);
                else
                    text(file.data);
                text(CRLF);
            }
        }
        if (files) {
            for (const auto& file : *files) {
                Opened opened;
                // _data comes first: a part that holds in-memory bytes is never read from source
                // or url.
                if (!file._data && !openPart(file.url, file.source, opened))
                    continue; // unreadable: the part is left out entirely
                text(dash + CRLF + "Content-Disposition:form-data; name=\"" + file.key + "\"; filename=\"" + file.fileName + "\"" +
                     CRLF + "Content-Type: \"content-type header\"" + CRLF + CRLF);
                if (file._data)
                    text(*file._data);
                else
                    partBytes(opened);
                text(CRLF);
            }
        }
        // The closing delimiter is "--B--" followed by CRLF. It is written even when no part came
        // before it.
        text(dash + "--" + CRLF);
    }

    // File and reader segments already carry their fixed lengths; text segments take the length of
    // their text. size_ is the total, e.g. a form "a=1" gives one segment, so size_ is 3.
    for (auto& s : stream.segments_) {
        if (!s.file && !s.reader)
            s.length = s.text.size();
        stream.size_ += s.length;
    }
    return stream;
}

std::optional<std::size_t> HTTPBody::Stream::read(char* out, std::size_t capacity)
{
    std::size_t written = 0;
    // Fills across segment borders until capacity is used or every segment is done, so one call
    // can end one segment and start the next.
    while (written < capacity && index_ < segments_.size()) {
        auto& s = segments_[index_];
        const std::uint64_t left = s.length - offset_;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity - written));
        if (s.reader) {
            if (!s.reader->read(out + written, n))
                return std::nullopt;
        } else if (s.file) {
            const std::size_t got = std::fread(out + written, 1, n, s.file.get());
            // The file's length was fixed when the stream was opened, so a short read means the
            // bytes cannot be sent as announced.
            if (got != n)
                return std::nullopt; // the file shrank or failed under us
        } else {
            std::memcpy(out + written, s.text.data() + offset_, n);
        }
        written += n;
        offset_ += n;
        // Once a segment is finished, its file and reader shares are dropped right away instead of
        // at the end of the stream.
        if (offset_ == s.length) {
            s.file.reset();
            s.reader.reset();
            ++index_;
            offset_ = 0;
        }
    }
    // Returns 0 once every segment is consumed, or when capacity is 0.
    return written;
}

std::string HTTPBody::bytes() const
{
    Stream stream = open();
    std::string out;
    // Pre-sized from the lengths fixed at open(). On a failed or empty read the string is cut to
    // what was read, and no error is reported.
    out.resize(static_cast<std::size_t>(stream.size()));
    std::size_t at = 0;
    while (at < out.size()) {
        auto n = stream.read(out.data() + at, out.size() - at);
        if (!n || *n == 0) {
            out.resize(at);
            break;
        }
        at += *n;
    }
    return out;
}

} // namespace veyla
