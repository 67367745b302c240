#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyla {

// An absolute address ("scheme:..."), kept exactly as written: nothing is re-escaped or
// normalised, so absoluteString() gives back the text it was made from.
// Valid text has a scheme, only characters an address may carry unescaped, well-formed
// percent escapes, at most one "#", and a numeric port when it names one.
class Url {
public:
    // Absent when the text is not a valid address.
    static std::optional<Url> parse(std::string_view text);
    // A "file://" address for a local path; characters outside the address set are escaped.
    static Url file(const std::filesystem::path& path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // Absent when the address names none ("mailto:a@b", "file:///x").
    const std::optional<std::string>& host() const { return host_; }
    const std::optional<int>& port() const { return port_; }
    // As written, percent escapes kept; "" for "https://site.example".
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // These two name files, so they are percent-decoded.
    // The last non-empty segment of the path ("b.pdf" for "/a/b.pdf/").
    std::string lastPathComponent() const;
    // Text after the last "." of lastPathComponent(); "" when there is none.
    std::string pathExtension() const;
    // The decoded path, for "file:" addresses.
    std::filesystem::path filePath() const;

    bool isFile() const { return scheme_ == "file"; }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }
    friend auto operator<=>(const Url& a, const Url& b) { return a.text_ <=> b.text_; }

private:
    Url() = default;
    std::string text_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Decodes "%hh" escapes; other bytes pass through unchanged.
std::string percentDecoded(std::string_view text);

} // namespace veyla
