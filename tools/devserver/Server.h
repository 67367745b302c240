#pragma once

#include "Events.h"
#include "Faults.h"
#include "Instructor.h"
#include "Publisher.h"
#include "RequestLog.h"
#include "Store.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace veyla::devserver {

class TlsDownloads;

// The reference proctoring server: every endpoint the client calls, uploads kept under the
// data folder and indexed in SQLite, the admin API under "/admin/", and fault injection.
class Server {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 8000;
        std::filesystem::path dataDir;
        bool quiet = false;
        // With both, the files under "<data>/downloads" are also served over HTTPS.
        std::filesystem::path tlsCert;
        std::filesystem::path tlsKey;
        std::filesystem::path pagesDir; // --pages: web pages under /pages/, none when empty
        BrokerSettings broker;          // where the instructor page's messages go, none when not enabled
    };

    Server(Options options, Events& events);
    ~Server();

    // Binds the port (0 picks a free one) and returns it; throws when it cannot.
    int bind();
    // Serves until the process ends, listening again after each refusal window.
    void run();
    // Stops listening for `seconds` of real time, then listens again on the same port.
    void refuseFor(double seconds);

    Faults& faults() { return faults_; }
    Instructor& instructor() { return instructor_; }

private:
    struct Answer;
    struct Context;

    std::unique_ptr<httplib::Server> makeHttpServer();
    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    Answer endpoint(Context& c);
    Answer admin(const Context& c);
    void instructorRoute(const Context& c, httplib::Response& res);
    void sendInstructorMessage(const Context& c, httplib::Response& res);
    void storeFiles(Context& c);
    void logLine(const std::string& line);

    Answer login(Context& c);
    Answer startExam(Context& c);
    Answer permissions(Context& c);
    Answer instructorAnswer(Context& c, const std::string& kind);
    Answer examData(Context& c);
    static Json demoQuestions();
    Answer brandFile(Context& c);
    Answer scans(Context& c);
    Answer studentImage(Context& c);

    Options options_;
    Events& events_;
    Store store_;
    Faults faults_;
    Instructor instructor_;
    RequestLog log_;
    std::unique_ptr<TlsDownloads> tls_;
    int tlsPort_ = 0;

    std::mutex mutex_; // guards http_, refuseUntil_, logging
    std::condition_variable wake_;
    std::unique_ptr<httplib::Server> http_;
    std::chrono::steady_clock::time_point refuseUntil_{};
};

} // namespace veyla::devserver
