#include "network/Router.h"

#include <ctime>

namespace veyla::Router {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using Parameters = HTTPBody::Parameters;
using Upload = Notification::Upload;
using Permission = Notification::Permission;

std::string code(const Response& s) { return s.event().eventCode; }
std::string sid(const Response& s) { return std::to_string(s.event().studentCode); }
std::string sname(const Response& s) { return s.event().studentName; }

Parameters pReport(const Response& s, const std::string& now)
{
    return {{"code", code(s)}, {"ctime", now}, {"id", sid(s)}, {"s_name", sname(s)}};
}
Parameters pFace(const Response& s, const std::string& now)
{
    Parameters p{{"image", s.faceImage ? imageDescription(*s.faceImage) : std::string()}};
    auto rest = pReport(s, now);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}
Parameters pIds(const Response& s) { return {{"e_code", code(s)}, {"e_id", sid(s)}}; }
Parameters pStudent(const Response& s) { return {{"s_code", sid(s)}, {"e_code", code(s)}}; }
Parameters codeAndId(const Response& s) { return {{"code", code(s)}, {"e_id", sid(s)}}; }

Parameters with(Parameters p, std::initializer_list<std::pair<std::string, std::string>> more)
{
    p.insert(p.end(), more.begin(), more.end());
    return p;
}

HTTPBody fileBody(const std::string& key, const std::filesystem::path& file, Parameters parameters)
{
    return HTTPBody(HTTPBody::File::fromURL(key, file.filename().string(), file), std::move(parameters));
}

std::string uploadPath(const Upload& upload)
{
    return std::visit(Overloaded{
                          [](const Upload::camera&) { return "external_notifications/upload_cam/"; },
                          [](const Upload::screen&) { return "external_notifications/upload_screen/"; },
                          [](const Upload::mobile&) { return "external_notifications/upload_rear_stream/"; },
                          [](const Upload::audio&) { return "external_notifications/audio_cheat/"; },
                          [](const Upload::face&) { return "external_notifications/faces/"; },
                          [](const Upload::single&) { return "external_notifications/upload_single_cheat/"; },
                          [](const Upload::screenShot&) { return "external_notifications/open_program/"; },
                          [](const Upload::studentIdentification&) { return "external_notifications/student_identification/"; },
                          [](const Upload::monitor&) { return "external_notifications/upload_for_monitor/"; },
                          [](const Upload::allowManualAdmition&) { return "external_notifications/allow_manual_admission/"; },
                          [](const Upload::allowNoMobile&) { return "external_notifications/allow_no_mobile/"; },
                      },
                      upload.value);
}

HTTPBody uploadBody(const Upload& upload, const Response& s, const std::string& now)
{
    auto truth = [](bool b) { return std::string(b ? "True" : "False"); };
    return std::visit(
        Overloaded{
            [&](const Upload::camera& u) { return fileBody("fimage", u.file, codeAndId(s)); },
            [&](const Upload::screen& u) { return fileBody("simage", u.file, codeAndId(s)); },
            [&](const Upload::mobile& u) { return fileBody("simage", u.file, codeAndId(s)); },
            [&](const Upload::audio& u) { return fileBody("audio", u.file, with(pReport(s, now), {{"names", "office"}})); },
            [&](const Upload::face& u) {
                const char* stat = u.faceCheating     ? "Face not Matched"
                                   : u.multipleFaces ? "Multiple faces detected"
                                                     : "No person and no face detected";
                return fileBody("image", u.file, with(pReport(s, now), {{"stat", stat}}));
            },
            [&](const Upload::single& u) {
                Parameters p{{"code", code(s)}, {"s_name", sname(s)}};
                if (auto* bytes = std::get_if<std::string>(&u.data))
                    return HTTPBody(HTTPBody::File::fromData("report", u.fileName, *bytes), std::move(p));
                return HTTPBody(HTTPBody::File::fromURL("report", u.fileName, std::get<std::filesystem::path>(u.data)),
                                std::move(p));
            },
            [&](const Upload::screenShot& u) {
                return fileBody("image", u.file, with(pReport(s, now), {{"names", u.programName}}));
            },
            [&](const Upload::studentIdentification& u) {
                return fileBody("image", u.file, with(pReport(s, now), {{"posative", truth(u.matched)}}));
            },
            [&](const Upload::monitor& u) { return fileBody("fimage", u.file, codeAndId(s)); },
            [&](const Upload::allowManualAdmition& u) {
                auto p = pFace(s, now);
                if (s.event().manual_approve && s.studentEnteredId && !s.studentEnteredId->empty())
                    p.emplace_back("id_number", *s.studentEnteredId);
                p.emplace_back("posative", truth(u.matched));
                return fileBody("image", u.file, std::move(p));
            },
            [&](const Upload::allowNoMobile& u) { return fileBody("simage", u.file, pReport(s, now)); },
        },
        upload.value);
}

} // namespace

std::string pollPath(Permission request)
{
    switch (request) {
    case Permission::allowNoCamera: return "external_notifications/check_cam_permission/";
    case Permission::allowNoMic: return "external_notifications/check_mic_permission/";
    case Permission::allowVirtualMachine: return "external_notifications/check_v_m_permission/";
    case Permission::checkMobileServer: return "external_notifications/check_mobile_server_com/";
    case Permission::allowManualAdmition: return "external_notifications/allow_manual_admission/";
    case Permission::checkManualAdmition: return "external_notifications/check_manual_admission/";
    case Permission::checkMobilePermition: return "external_notifications/check_mobile_permission/";
    }
    return {};
}

std::string path(const Endpoint& endpoint, const Response& session)
{
    return std::visit(
        Overloaded{
            [&](Session e) -> std::string {
                switch (e) {
                case Session::startExam:
                    return session.event().resumesStartedExam() ? "mod_api/get_remaining_time/" : "mod_api/inv_stu_start_exam/";
                case Session::startStudentEvent: return "external_notifications/start_student_event/";
                case Session::teamURL: return "mod_api/get_team_url_new/";
                case Session::receivedExamStart: return "mod_api/received_exam_start/";
                case Session::downloadScanMobile: return "external_notifications/download_scan_mobile/";
                }
                return {};
            },
            [](ClientCheck e) -> std::string {
                switch (e) {
                case ClientCheck::macVersion2: return "notification/mac_version2/";
                case ClientCheck::macVersion: return "notification/mac_version/";
                case ClientCheck::blackList: return "mod_api/black_list_mac/";
                case ClientCheck::checkMobileServerCom: return "mod_api/check_mobile_server_com/";
                }
                return {};
            },
            [](const Login&) -> std::string { return "mod_api/add_not_reg_student_new/"; },
            [](Permission e) -> std::string {
                switch (e) {
                case Permission::allowNoCamera: return "external_notifications/allow_no_cam/";
                case Permission::allowNoMic: return "external_notifications/allow_no_mic/";
                case Permission::allowVirtualMachine: return "external_notifications/allow_v_m/";
                case Permission::checkMobileServer: return "mod_api/check_mobile_server_com/";
                case Permission::allowManualAdmition: return "external_notifications/allow_manual_admission/";
                case Permission::checkManualAdmition: return "external_notifications/check_manual_admission/";
                case Permission::checkMobilePermition: return "external_notifications/check_mobile_permission/";
                }
                return {};
            },
            [](const Notification::Poll& p) -> std::string { return pollPath(p.request); },
            [](const Upload& u) -> std::string { return uploadPath(u); },
            [](const Chat& c) -> std::string {
                return std::holds_alternative<Chat::sendPrivateChat>(c.value) ? "external_notifications/send_private_chat/"
                                                                              : "external_notifications/chat_seen/";
            },
            [](Content c) -> std::string {
                return c == Content::pcExamData ? "examination/api/pc_exam_data/" : "mod_api/download_brand_file/";
            },
            [](const ExamAnswers&) -> std::string { return "examination/pc_submit_answers2/"; },
        },
        endpoint);
}

std::string method(const Endpoint& endpoint)
{
    if (auto* c = std::get_if<ClientCheck>(&endpoint))
        if (*c == ClientCheck::macVersion2 || *c == ClientCheck::macVersion)
            return "GET";
    return "POST";
}

std::optional<HTTPBody> body(const Endpoint& endpoint, const Response& s, const std::string& now)
{
    return std::visit(
        Overloaded{
            [&](Session e) -> std::optional<HTTPBody> {
                switch (e) {
                case Session::startExam: return HTTPBody(Parameters{{"s_name", sname(s)}, {"e_code", code(s)}});
                case Session::startStudentEvent: return HTTPBody(Parameters{{"code", code(s)}, {"s_name", sname(s)}});
                case Session::teamURL:
                case Session::receivedExamStart: return HTTPBody(pStudent(s));
                case Session::downloadScanMobile: return HTTPBody(Parameters{{"code", code(s)}, {"id", sid(s)}});
                }
                return std::nullopt;
            },
            [&](ClientCheck e) -> std::optional<HTTPBody> {
                switch (e) {
                case ClientCheck::macVersion2:
                case ClientCheck::macVersion: return std::nullopt;
                case ClientCheck::blackList: return HTTPBody(Parameters{{"e_code", code(s)}});
                case ClientCheck::checkMobileServerCom: return HTTPBody(pStudent(s));
                }
                return std::nullopt;
            },
            [](const Login& l) -> std::optional<HTTPBody> {
                return HTTPBody::form({{"e_code", l.eventCode}, {"s_name", l.name}});
            },
            [&](Permission e) -> std::optional<HTTPBody> {
                switch (e) {
                case Permission::allowNoCamera:
                case Permission::allowNoMic:
                case Permission::allowVirtualMachine: return HTTPBody(pReport(s, now));
                case Permission::checkMobileServer: return std::nullopt;
                case Permission::allowManualAdmition: return HTTPBody(pFace(s, now));
                case Permission::checkManualAdmition:
                case Permission::checkMobilePermition: return HTTPBody(pIds(s));
                }
                return std::nullopt;
            },
            [&](const Notification::Poll&) -> std::optional<HTTPBody> { return HTTPBody(pIds(s)); },
            [&](const Upload& u) -> std::optional<HTTPBody> { return uploadBody(u, s, now); },
            [&](const Chat& c) -> std::optional<HTTPBody> {
                if (auto* m = std::get_if<Chat::sendPrivateChat>(&c.value))
                    return HTTPBody(with(pIds(s), {{"message", m->message}}));
                return HTTPBody(pIds(s));
            },
            [&](Content c) -> std::optional<HTTPBody> {
                if (c == Content::pcExamData)
                    return HTTPBody(Parameters{{"event_code", code(s)}});
                return HTTPBody(Parameters{{"e_code", code(s)}});
            },
            [&](const ExamAnswers& a) -> std::optional<HTTPBody> {
                const auto& up = std::get<ExamAnswers::examAnswersUpload>(a.value);
                return HTTPBody(HTTPBody::ExamModeParameters{{"eventCode", up.eventCode},
                                                             {"classId", std::to_string(up.classId)},
                                                             {"studentId", sid(s)}},
                                up.answers, up.files);
            },
        },
        endpoint);
}

HTTPRequest request(const Endpoint& endpoint, const Response& session, const std::string& serverAddress,
                    const std::string& now, const std::string& userAgent)
{
    return HTTPRequest::make(serverAddress, path(endpoint, session), method(endpoint), body(endpoint, session, now),
                             userAgent);
}

std::string timeText(platform::Clock::WallTime time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" + std::to_string(local.tm_sec);
}

std::string imageDescription(const Image& image)
{
    return "<Image " + std::to_string(image.cols) + "x" + std::to_string(image.rows) + ", " +
           std::to_string(image.channels()) + " channels>";
}

} // namespace veyla::Router
