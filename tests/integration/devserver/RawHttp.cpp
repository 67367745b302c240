/*
 * Speaks HTTP/1.1 to the test server over a loopback socket and turns the raw reply into an
 * Answer. get, post, postForm and postMultipart only build request text, each with Connection:
 * close, and hand it to exchange. exchange sends the request, takes every byte until the server
 * closes, and splits out status, lower-cased headers and body. multipart lays out form parts the
 * way the client does, and postMultipart wraps it with one fixed boundary.
 */
#include "RawHttp.h"

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace veyla::test::raw {

Answer exchange(int port, const std::string& request)
{
    const auto exchanged = exchangeLoopback(port, request);
    // A refused connection throws. A reply with no blank line after its headers returns an Answer
    // with status 0, no headers and no body.
    if (!exchanged)
        throw std::runtime_error("connection refused");
    const std::string& reply = *exchanged;
    Answer a;
    const auto end = reply.find("\r\n\r\n");
    if (end == std::string::npos)
        return a;
    // The status is the number after the first space: "HTTP/1.1 404 Not Found" gives 404.
    a.status = std::atoi(reply.c_str() + reply.find(' ') + 1);
    std::size_t pos = reply.find("\r\n") + 2;
    while (pos < end) {
        const auto eol = reply.find("\r\n", pos);
        const std::string line = reply.substr(pos, eol - pos);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The value starts after the colon and any spaces. A repeated header keeps its last value.
        a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        pos = eol + 2;
    }
    a.body = reply.substr(end + 4);
    const auto length = a.headers.find("content-length");
    // With no Content-Length, or a body of a different size (for example, 10 announced and 7
    // received), complete stays false.
    a.complete = length != a.headers.end() && std::stoull(length->second) == a.body.size();
    return a;
}

Answer post(int port, const std::string& path, const std::string& contentType, const std::string& body)
{
    return exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nContent-Type: " + contentType +
                              "\r\nUser-Agent: macOS_INTEL_2.0.0_2\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body);
}

Answer get(int port, const std::string& path)
{
    return exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

std::string multipart(const std::string& boundary, const std::vector<Part>& parts)
{
    std::string body;
    for (const auto& p : parts) {
        body += "--" + boundary + "\r\nContent-Disposition:form-data; name=\"" + p.name + "\"";
        if (p.fileName)
            body += "; filename=\"" + *p.fileName + "\"\r\nContent-Type: \"content-type header\"";
        body += "\r\n\r\n" + p.bytes + "\r\n";
    }
    // The closing boundary adds "--" after the boundary text.
    return body + "--" + boundary + "--\r\n";
}

Answer postMultipart(int port, const std::string& path, const std::vector<Part>& parts)
{
    const std::string boundary = "6F1C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5";
    return post(port, path, "multipart/form-data; boundary=" + boundary, multipart(boundary, parts));
}

Answer postForm(int port, const std::string& path, const std::string& form)
{
    return post(port, path, "application/x-www-form-urlencoded", form);
}

} // namespace veyla::test::raw
