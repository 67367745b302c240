#pragma once

#include "model/JsonReaders.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace veyla {

// The body of a request to the proctoring server and its byte-exact encoding.
// Bytes are carried in std::string. Dictionaries keep their insertion order, which is
// the order of the parts on the wire (the server reads parts by name).
class HTTPBody {
public:
    // How the body is encoded: multipart with its boundary, or a URL-encoded form.
    struct ContentType {
        struct multipart {
            std::string boundary;
            bool operator==(const multipart&) const = default;
        };
        struct urlEncoded {
            bool operator==(const urlEncoded&) const = default;
        };
        using Case = std::variant<multipart, urlEncoded>;

        template <class C>
            requires std::is_constructible_v<Case, C>
        ContentType(C value) : value(std::move(value))
        {
        }
        // The boundary of a multipart body; null for a form.
        const std::string* boundary() const
        {
            auto* m = std::get_if<multipart>(&value);
            return m ? &m->boundary : nullptr;
        }
        bool operator==(const ContentType&) const = default;
        Case value;
    };

    using Parameters = std::vector<std::pair<std::string, std::string>>;
    using ExamModeParameters = std::vector<std::pair<std::string, Json>>;
    // Bytes read piece by piece while a request is sent, e.g. a file decrypted as it streams.
    class Reader {
    public:
        virtual ~Reader() = default;
        virtual std::uint64_t size() const = 0;
        // Fills exactly `count` bytes; false when the bytes cannot be had (the send then fails).
        virtual bool read(char* out, std::size_t count) = 0;
    };
    class Source {
    public:
        virtual ~Source() = default;
        // Null when it cannot be opened (the part is then left out, as an unreadable file).
        virtual std::unique_ptr<Reader> open() const = 0;
    };

    // An exam answer file: its bytes are `data`, or those of `source`, or the file at `url`
    // read from disk while the request is sent (a recorded video is never held whole in memory).
    struct AnswerFile {
        AnswerFile() = default;
        AnswerFile(std::string fileName, std::string data) : fileName(std::move(fileName)), data(std::move(data)) {}
        static AnswerFile fromURL(std::string fileName, std::filesystem::path url)
        {
            AnswerFile f(std::move(fileName), {});
            f.url = std::move(url);
            return f;
        }
        static AnswerFile fromSource(std::string fileName, std::shared_ptr<const Source> source)
        {
            AnswerFile f(std::move(fileName), {});
            f.source = std::move(source);
            return f;
        }
        std::string fileName;
        std::string data;
        std::optional<std::filesystem::path> url;
        std::shared_ptr<const Source> source;
    };
    using AnswerFiles = std::vector<std::pair<std::string, AnswerFile>>;

    // A file part: its bytes are `_data` when present, else those of `source`, else the file
    // at `url`, read from disk while the request is sent (never held whole in memory).
    class File {
    public:
        static File fromData(std::string key, std::string fileName, std::string data);
        static File fromURL(std::string key, std::string fileName, std::filesystem::path url);
        static File fromSource(std::string key, std::string fileName, std::shared_ptr<const Source> source);

        std::string key;
        std::string fileName;
        std::optional<std::string> _data;
        std::optional<std::filesystem::path> url;
        std::shared_ptr<const Source> source;
    };

    // A fresh boundary: the upper-case text of a new random UUID.
    static std::string newBoundary();

    // Multipart with text parameters only.
    explicit HTTPBody(Parameters parameters);
    // Multipart with one file part and text parameters.
    HTTPBody(File file, Parameters parameters);
    // Multipart for the in-app exam answers.
    HTTPBody(ExamModeParameters parametersExamMode, std::vector<Json> answersExamMode, AnswerFiles filesAnswers);
    // URL-encoded form.
    static HTTPBody form(Parameters parameters);

    ContentType contentType;
    std::optional<Parameters> parameters;
    std::optional<std::vector<File>> files;
    std::optional<ExamModeParameters> parametersExamMode;
    std::optional<std::vector<Json>> answersExamMode;
    std::optional<AnswerFiles> filesAnswers;

    // "multipart/form-data; boundary=B" or "application/x-www-form-urlencoded".
    std::string contentTypeHeader() const;

    // The whole encoded body in memory (reads file parts from disk).
    std::string bytes() const;

    // The encoded body as a stream: the same bytes as bytes(), with file parts read from
    // disk in pieces. Files are opened (and their sizes fixed) when the stream is made;
    // a file that cannot be opened is left out with its headers, as in bytes().
    class Stream {
    public:
        std::uint64_t size() const { return size_; }
        // Copies up to `capacity` next bytes; returns how many, 0 at the end. Returns
        // nullopt when a file shrank or failed while being read (the stream is then broken).
        std::optional<std::size_t> read(char* out, std::size_t capacity);

    private:
        friend class HTTPBody;
        struct FileCloser {
            void operator()(std::FILE* f) const
            {
                if (f)
                    std::fclose(f);
            }
        };
        struct Segment {
            std::string text;                              // for in-memory pieces
            std::shared_ptr<std::FILE> file;               // for file pieces
            std::shared_ptr<Reader> reader;                // for source pieces
            std::uint64_t length = 0;
        };
        std::vector<Segment> segments_;
        std::uint64_t size_ = 0;
        std::size_t index_ = 0;
        std::uint64_t offset_ = 0;
    };
    Stream open() const;

private:
    HTTPBody(ContentType type);
};

// Form encoding of one key or value: letters, digits and "*-._" stay as they are, a
// blank becomes "+", every other byte becomes %XX.
std::string formEncode(const std::string& text);

} // namespace veyla
