#pragma once

#include "model/Image.h"
#include "model/Response.h"
#include "network/HTTPBody.h"
#include "network/HTTPRequest.h"
#include "platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veyla {

// Every server endpoint the client uses: its path below the server address, its method
// and its body, built from the current session record.
namespace Router {

// Starting and joining the exam.
enum class Session {
    startExam,          // "mod_api/inv_stu_start_exam/", or the remaining time when the exam already runs
    startStudentEvent,  // "external_notifications/start_student_event/"
    teamURL,            // "mod_api/get_team_url_new/"
    receivedExamStart,  // "mod_api/received_exam_start/"
    downloadScanMobile, // "external_notifications/download_scan_mobile/"
};

enum class ClientCheck {
    macVersion2,          // GET "notification/mac_version2/"
    macVersion,           // GET "notification/mac_version/"
    blackList,            // "mod_api/black_list_mac/"
    checkMobileServerCom, // "mod_api/check_mobile_server_com/"
};

// The login form with the typed event code and name.
struct Login {
    std::string eventCode;
    std::string name;
};

namespace Notification {

// Requests to the instructor.
enum class Permission {
    allowNoCamera,
    allowNoMic,
    allowVirtualMachine,
    checkMobileServer,
    allowManualAdmition,
    checkManualAdmition,
    checkMobilePermition,
};

// The poll for the instructor's answer to a request.
struct Poll {
    Permission request;
};

// Evidence uploads: one file part and parameters. A file part's file name is the last
// component of the file's path.
class Upload {
public:
    struct camera { std::filesystem::path file; };
    struct screen { std::filesystem::path file; };
    struct mobile { std::filesystem::path file; };
    struct audio { std::filesystem::path file; };
    struct face {
        std::filesystem::path file;
        bool faceCheating = false;
        bool multipleFaces = false;
    };
    // The data source is a file or bytes; the part carries the given file name.
    struct single {
        std::variant<std::filesystem::path, std::string> data;
        std::string fileName;
    };
    struct screenShot {
        std::string programName;
        std::filesystem::path file;
    };
    struct studentIdentification {
        std::filesystem::path file;
        bool matched = false;
    };
    struct monitor { std::filesystem::path file; };
    struct allowManualAdmition {
        std::filesystem::path file;
        bool matched = false;
    };
    struct allowNoMobile { std::filesystem::path file; };

    using Case = std::variant<camera, screen, mobile, audio, face, single, screenShot, studentIdentification, monitor,
                              allowManualAdmition, allowNoMobile>;

    template <class C>
        requires std::is_constructible_v<Case, C>
    Upload(C value) : value(std::move(value))
    {
    }
    Case value;
};

} // namespace Notification

struct Chat {
    struct sendPrivateChat { std::string message; };
    struct chatSeen {};
    using Case = std::variant<sendPrivateChat, chatSeen>;

    template <class C>
        requires std::is_constructible_v<Case, C>
    Chat(C value) : value(std::move(value))
    {
    }
    Case value;
};

enum class Content {
    pcExamData,        // "examination/api/pc_exam_data/"
    downloadBrandFile, // "mod_api/download_brand_file/"
};

// The in-app exam answers.
struct ExamAnswers {
    struct examAnswersUpload {
        std::string eventCode;  // the exam page's event id
        std::int64_t classId = 0;
        std::vector<Json> answers;
        HTTPBody::AnswerFiles files;
    };
    using Case = std::variant<examAnswersUpload>;

    template <class C>
        requires std::is_constructible_v<Case, C>
    ExamAnswers(C value) : value(std::move(value))
    {
    }
    Case value;
};

using Endpoint = std::variant<Session, ClientCheck, Login, Notification::Permission, Notification::Poll,
                              Notification::Upload, Chat, Content, ExamAnswers>;

// The path below the server address (ends with "/"). The start path reads the event's
// resume state each time, so a change shows in the next request.
std::string path(const Endpoint& endpoint, const Response& session);
// "GET" for the two version checks, "POST" for everything else.
std::string method(const Endpoint& endpoint);
// The body, or none. `now` is the local time text of the requests that carry one.
std::optional<HTTPBody> body(const Endpoint& endpoint, const Response& session, const std::string& now);
// The whole request.
HTTPRequest request(const Endpoint& endpoint, const Response& session, const std::string& serverAddress,
                    const std::string& now, const std::string& userAgent);

// The poll that belongs to a request to the instructor.
std::string pollPath(Notification::Permission request);

// The local time as "H:m:s" (no padding), as the server receives it.
std::string timeText(platform::Clock::WallTime time);
// The text that stands for the face picture in the requests that carry it.
std::string imageDescription(const Image& image);

} // namespace Router
} // namespace veyla
