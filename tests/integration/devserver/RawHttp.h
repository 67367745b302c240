#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veyla::test::raw {

// Exact bytes on the wire, so the server is judged without any client library in between.
struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
    bool complete = false; // the whole announced body arrived
};

struct Part {
    std::string name;
    std::optional<std::string> fileName;
    std::string bytes;
};

// Sends one request with Connection: close and reads until the server closes.
Answer exchange(int port, const std::string& request);
Answer post(int port, const std::string& path, const std::string& contentType, const std::string& body);
Answer get(int port, const std::string& path);
// The body layout of the client: "Content-Disposition:form-data; name=..." and the file parts'
// literal Content-Type line.
std::string multipart(const std::string& boundary, const std::vector<Part>& parts);
Answer postMultipart(int port, const std::string& path, const std::vector<Part>& parts);
Answer postForm(int port, const std::string& path, const std::string& form);

} // namespace veyla::test::raw
