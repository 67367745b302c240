/*
 * Reads the server's JSON answers into event records and keeps the process-wide session built
 * around the current event. An answer first passes Response::validateStatus, which turns refusals
 * into AppError texts. Event then checks its two required keys in acceptedAnswer before the
 * ClosetEvent base reads every other field with defaults, and Event::update later re-reads the
 * permission keys from a separate object. Quiz launch links are turned into a synthetic answer so
 * they take the same path. Response holds the current Event in _event and derives pairing text,
 * report names and proctoring flags from it; event() throws when none is set.
 */
#include "model/Response.h"

#include "model/AppError.h"
#include "model/PageResources.h"

#include <array>
#include <stdexcept>

namespace veyla {

namespace {

using namespace json;

// Shown both when a failed answer carries no cause and when the status matches no known text.
constexpr const char* connectionFailed = "Your Connection Failed, Please try again later.";

// Takes the list by value so the temporary from listText is lower-cased in place and handed back.
std::vector<std::string> lowercasedAll(std::vector<std::string> texts)
{
    for (auto& t : texts)
        t = lowercased(t);
    return texts;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first so the subtraction cannot wrap below zero when the suffix is
    // longer than the text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Only a trailing "/" is reconciled, so "/exam" and "/exam/" stay different pages.
std::string adjustedPath(std::string path, const std::string& reference)
{
    // Examples: ("/", "") gives "", ("", "/") gives "/", and ("/exam/", "/exam") stays "/exam/"
    // because the reference is not empty.
    if (endsWith(path, "/") && reference.empty())
        path.pop_back();
    else if (path.empty() && endsWith(reference, "/"))
        path = "/";
    return path;
}

// Works for any optional-like value: an empty one becomes JSON null, a set one its contained
// value.
Json optionalJson(const auto& value)
{
    if (!value)
        return nullptr;
    return Json(*value);
}

Json addressJson(const std::optional<Url>& url)
{
    // Addresses are written as their absoluteString text, an absent one as null.
    return url ? Json(url->absoluteString()) : Json(nullptr);
}

Json addressesJson(const std::vector<Url>& urls)
{
    Json out = Json::array();
    for (const auto& url : urls)
        out.push_back(url.absoluteString());
    return out;
}

} // namespace

std::string rawValue(EventRecordingType type)
{
    // none, like any value outside the listed cases, leaves the switch and gives "0".
    switch (type) {
    case EventRecordingType::last5Minutes:
        return "1";
    case EventRecordingType::full:
        return "2";
    case EventRecordingType::none:
        break;
    }
    return "0";
}

EventRecordingType recordingTypeFrom(std::string_view raw)
{
    // Inverse of rawValue for "1" and "2"; "0", the empty text and any other text give none.
    if (raw == "1")
        return EventRecordingType::last5Minutes;
    if (raw == "2")
        return EventRecordingType::full;
    return EventRecordingType::none;
}

// ---- ClosetEvent ----

Response::ClosetEvent::ClosetEvent(const Json& object, const std::optional<std::string>& code)
{
    cause = plainText(object, "cause");
    resendStart = strictBool(object, "resend_start");
    // A missing status reads as "", so isSuccess is false; " Success " counts because it is
    // trimmed and lower-cased first.
    isSuccess = lowercased(trimmedText(object, "status").value_or("")) == "success";
    closest = trimmedText(object, "closest");
    studentName = plainText(object, "student_name").value_or("n/a");
    // A combined name splits at its first and last colon: "Math : Midterm : A" gives className
    // "Math" and examName "A", and a name without a colon gives the whole name to both. The
    // separate keys are read only when eve_name yields no text.
    if (auto name = trimmedText(object, "eve_name")) {
        auto first = name->find(':');
        auto last = name->rfind(':');
        className = trim(name->substr(0, first));
        examName = trim(last == std::string::npos ? *name : name->substr(last + 1));
    } else {
        className = plainText(object, "class_name");
        examName = plainText(object, "exam_name");
    }
    exam = strictBool(object, "exam");
    recordingType = recordingTypeFrom(trimmedText(object, "recording_type").value_or(""));
    // publicWebList and allowedWebsite both come from allowed_w; only the onlyPublic flag differs.
    publicWebList = addressList(object, "allowed_w", /*onlyPublic=*/true);
    allowedPrograms = lowercasedAll(listText(object, "allowed_p"));
    allowedWebsite = addressList(object, "allowed_w");
    canUseMicrophone = lenientBool(object, "microphone");
    canRecordFace = lenientBool(object, "face_rec");
    canRecordMonitor = lenientBool(object, "is_monitor");
    canUseWordFile = lenientBool(object, "word_file");
    canUseExcelFile = lenientBool(object, "excel_file");
    canUseScanning = lenientBool(object, "scanning");
    canUseSameProf = lenientBool(object, "same_prof");
    manual_approve = lenientBool(object, "manual_approve");
    // The answer's own code wins, then the code passed in, then the empty text.
    eventCode = trimmedText(object, "code").value_or(code.value_or(""));
    id = trimmedText(object, "id").value_or("");
    // eventName keeps the whole eve_name, colons included, unlike className and examName.
    eventName = trimmedText(object, "eve_name").value_or("");
    // The exam key is read twice: exam keeps absence as an empty optional for toJson, while isExam
    // is the flag startingStateMessage uses.
    isExam = lenientBool(object, "exam");
    // studentCode tries an integer, then decimal text such as "42", then the integer id, then 0.
    if (auto number = plainInt(object, "student_code"))
        studentCode = *number;
    else if (auto text = plainText(object, "student_code"); text && parseDecimal(*text))
        studentCode = *parseDecimal(*text);
    else
        studentCode = plainInt(object, "id").value_or(0);
    accessType = lenientInt(object, "access_type");
    url = address(object, "url");
    studentImage = address(object, "studentImage");
    duration = plainInt(object, "duration");
    isProctorOnly = lenientBool(object, "proctor_only");
    // A missing proctor_method_int means method 1; proctoringActive and browserOnly treat only 0
    // as no proctoring.
    proctorMethod = lenientInt(object, "proctor_method_int").value_or(1);
    // canRecordScreen is the negation of recording_programs: true gives false, false gives true,
    // and an absent key gives false.
    auto recordingPrograms = strictBool(object, "recording_programs");
    canRecordScreen = recordingPrograms ? !*recordingPrograms : false;
    mobile = strictBool(object, "mobile").value_or(false);
    removePerson = strictBool(object, "remove_if_no_person").value_or(false);
    withURL = lenientBool(object, "with_url");
    brand = lenientBool(object, "brand");
}

std::string Response::ClosetEvent::startingStateMessage() const
{
    // accessType 0 or 1 means started; any other accessType shows the server's closest text when
    // there is one; no accessType, or no closest text, gives "n/a".
    if (accessType && (*accessType == 0 || *accessType == 1))
        return isExam ? "Exam has started" : "Event has started";
    if (accessType && closest)
        return *closest;
    return "n/a";
}

bool Response::ClosetEvent::resumesStartedExam() const
{
    // All four conditions must hold, so an absent cause or resendStart gives false; cause matches
    // "exist" in any letter case. validateStatus lets such failed answers through so they reach
    // this test.
    return !isSuccess && cause && lowercased(*cause) == "exist" && resendStart && !*resendStart;
}

bool Response::ClosetEvent::addressAllowed(const std::optional<Url>& address, const std::optional<Url>& referrer) const
{
    // Only addresses with a host are filtered.
    if (!address || !address->host())
        return true;
    // With a referrer, a file whose extension isPageResourceExtension accepts is allowed on any
    // host.
    if (referrer && isPageResourceExtension(address->pathExtension()))
        return true;
    const std::string& host = *address->host();
    // Candidates are the allowed entries on the same host; the pointers stay valid because
    // allowedWebsite is not changed during the call.
    std::vector<const Url*> candidates;
    for (const auto& site : allowedWebsite)
        if (site.host() == host)
            candidates.push_back(&site);
    // The exam page's own host is allowed whatever the allowed list holds.
    if (url && url->host() == host)
        return true;
    if (candidates.empty())
        return false;
    for (const Url* candidate : candidates) {
        const std::string& text = candidate->absoluteString();
        if (!endsWith(text, "*"))
            continue;
        auto entry = Url::parse(std::string_view(text).substr(0, text.size() - 1));
        if (entry && contains(adjustedPath(address->path(), entry->path()), entry->path()))
            return true;
    }
    for (const Url* candidate : candidates)
        if (address->path() == adjustedPath(candidate->path(), address->path()))
            return true;
    return false;
}

Json Response::ClosetEvent::toJson() const
{
    Json j = Json::object();
    j["cause"] = optionalJson(cause);
    j["resendStart"] = optionalJson(resendStart);
    j["isSuccess"] = isSuccess;
    j["closest"] = optionalJson(closest);
    j["studentName"] = studentName;
    j["className"] = optionalJson(className);
    j["examName"] = optionalJson(examName);
    j["exam"] = optionalJson(exam);
    // Written as its raw text "0", "1" or "2", the form recordingTypeFrom reads back.
    j["recordingType"] = rawValue(recordingType);
    // The nested event is written through its own virtual toJson, so an Event held there keeps its
    // extra keys.
    j["event"] = event ? event->toJson() : Json(nullptr);
    j["publicWebList"] = addressesJson(publicWebList);
    j["allowedPrograms"] = allowedPrograms;
    j["allowedWebsite"] = addressesJson(allowedWebsite);
    j["canUseMicrophone"] = canUseMicrophone;
    j["canRecordFace"] = canRecordFace;
    j["canRecordMonitor"] = canRecordMonitor;
    j["canUseWordFile"] = canUseWordFile;
    j["canUseExcelFile"] = canUseExcelFile;
    j["canUseScanning"] = canUseScanning;
    j["canUseSameProf"] = canUseSameProf;
    j["manual_approve"] = manual_approve;
    j["eventCode"] = eventCode;
    j["id"] = id;
    j["eventName"] = eventName;
    j["isExam"] = isExam;
    j["studentCode"] = studentCode;
    j["accessType"] = optionalJson(accessType);
    j["url"] = addressJson(url);
    j["studentImage"] = addressJson(studentImage);
    j["duration"] = optionalJson(duration);
    j["isProctorOnly"] = isProctorOnly;
    j["proctorMethod"] = proctorMethod;
    j["canRecordScreen"] = canRecordScreen;
    j["recordingProgramList"] = recordingProgramList;
    j["mobile"] = mobile;
    j["removePerson"] = removePerson;
    j["withURL"] = withURL;
    j["brand"] = brand;
    j["startingStateMessage"] = startingStateMessage();
    j["resumesStartedExam"] = resumesStartedExam();
    return j;
}

// ---- Event ----

namespace {
// Everything that can refuse the answer, checked before any field is read.
const Json& acceptedAnswer(const Json& answer)
{
    // The base constructor runs before Event's body, so the required keys are checked here, inside
    // the base's argument, making a refused answer throw before any field is set; the values read
    // are discarded and read again in the body.
    const Json& object = Response::validateStatus(answer);
    requiredInt(object, "end");
    requiredBool(object, "event_type");
    return object;
}
} // namespace

Response::Event::Event(const Json& answer, const std::optional<std::string>& code,
                       const std::optional<std::string>& name)
    : ClosetEvent(acceptedAnswer(answer), code)
{
    endTime = requiredInt(answer, "end");
    isEvent = requiredBool(answer, "event_type");
    remainingTime = plainText(answer, "remaining_time").value_or("");
    // Only an explicit false turns resending off; an absent key or true keeps it on.
    canResendStart = strictBool(answer, "resend_start") != std::optional<bool>(false);
    // Set after the base read, so it overrides student_name or the "n/a" default.
    if (name)
        studentName = *name;
}

Json Response::Event::quizLinkAnswer(const QuizLink& link)
{
    // A duration that is not decimal text gives 0 minutes, used for both end and duration; "90"
    // gives 90.
    std::int64_t minutes = parseDecimal(link.duration).value_or(0);
    // status "success" passes validateStatus, and end and event_type satisfy acceptedAnswer.
    // student_code stays text, which ClosetEvent parses as decimal, falling back to the id key
    // otherwise.
    return Json{
        {"status", "success"},
        {"student_code", link.studentCode},
        {"allowed_p", "[]"},
        {"allowed_w", "[]"},
        {"eve_name", link.eventName},
        {"microphone", false},
        {"face_rec", false},
        {"is_monitor", false},
        {"word_file", false},
        {"excel_file", false},
        {"scanning", false},
        {"manual_approve", false},
        {"recording_type", "0"},
        {"url", link.quizAddress + "&startquiz=" + link.startParameter},
        {"end", minutes},
        {"event_type", true},
        {"duration", minutes},
        {"studentImage", link.studentImage},
        {"id", ""},
    };
}

Response::Event Response::Event::fromQuizLink(const QuizLink& link)
{
    // The answer has no code or student_name keys, so eventCode comes from link.eventCode and
    // studentName from link.studentName.
    return Event(quizLinkAnswer(link), link.eventCode, link.studentName);
}

std::optional<std::string> Response::Event::update(const Json& permissions)
{
    // The lists and brand are replaced before the required keys are checked, so they change even
    // when update returns an error.
    allowedPrograms = lowercasedAll(listText(permissions, "allowed_p"));
    allowedWebsite = addressList(permissions, "allowed_w");
    publicWebList = addressList(permissions, "allowed_w", /*onlyPublic=*/true);
    brand = lenientBool(permissions, "brand");
    try {
        canUseMicrophone = requiredBool(permissions, "microphone");
        canRecordFace = requiredBool(permissions, "face_rec");
        canRecordMonitor = requiredBool(permissions, "is_monitor");
        canUseWordFile = requiredBool(permissions, "word_file");
        canUseExcelFile = requiredBool(permissions, "excel_file");
        canUseScanning = requiredBool(permissions, "scanning");
        recordingType = recordingTypeFrom(requiredText(permissions, "recording_type"));
        canUseSameProf = requiredBool(permissions, "same_prof");
    } catch (const AppError& error) {
        return error.text();
    }
    // These keys are read only when every required key was found; after an error they keep their
    // earlier values.
    manual_approve = lenientBool(permissions, "manual_approve");
    isProctorOnly = lenientBool(permissions, "proctor_only");
    proctorMethod = lenientInt(permissions, "proctor_method_int").value_or(1);
    mobile = strictBool(permissions, "mobile").value_or(false);
    removePerson = strictBool(permissions, "remove_if_no_person").value_or(false);
    return std::nullopt;
}

Json Response::Event::toJson() const
{
    // Event's keys are added to the base object; none of them collides with a base key.
    Json j = ClosetEvent::toJson();
    j["statusCode"] = statusCode;
    j["endTime"] = endTime;
    j["remainingTime"] = remainingTime;
    j["canResendStart"] = canResendStart;
    j["isEvent"] = isEvent;
    return j;
}

// ---- Response ----

const Json& Response::validateStatus(const Json& answer)
{
    // Statuses match by substring after lower-casing, in this order, so a status holding both
    // "ended" and "success" is refused. "Failed" with cause "Exist" is accepted, "failed" with no
    // cause gives connectionFailed, and an answer without a status is accepted only when exam is
    // true.
    if (!answer.is_object())
        throw AppError::custom("Event code may be incorrect");
    if (auto status = plainText(answer, "status")) {
        std::string s = lowercased(*status);
        if (contains(s, "not_started"))
            throw AppError::custom("This event did not start yet");
        if (contains(s, "ended"))
            throw AppError::custom("This exam has ended");
        if (contains(s, "success"))
            return answer;
        if (contains(s, "failed")) {
            auto cause = plainText(answer, "cause");
            if (!cause)
                throw AppError::custom(connectionFailed);
            if (contains(lowercased(*cause), "exist") || strictBool(answer, "exam") == std::optional<bool>(true))
                return answer;
            throw AppError::custom("Event code maybe incorrect");
        }
        if (contains(s, "no_credit"))
            throw AppError::custom("No Credit");
        if (contains(s, "not_allowed"))
            throw AppError::custom("You are not permitted to take this exam.");
        throw AppError::custom(connectionFailed);
    }
    if (strictBool(answer, "exam") == std::optional<bool>(true))
        return answer;
    throw AppError::custom("Event code may be incorrect");
}

Response::Response(FaceFinder* faceFinder, ExamResettable* examSession)
    : faceFinder_(faceFinder), examSession_(examSession)
{
}

void Response::setProfileImage(std::optional<Image> image)
{
    // The image is stored even when it holds no face; faceImage is cleared when the image is
    // absent or empty, no face finder is set, or the finder throws.
    profileImage_ = std::move(image);
    std::vector<Image> faces;
    if (profileImage_ && !profileImage_->empty() && faceFinder_) {
        try {
            faces = faceFinder_->facesIn(*profileImage_);
        } catch (const std::exception&) {
            // A picture the face engine cannot read holds no face for us.
            faces.clear();
        }
    }
    if (faces.empty())
        faceImage.reset();
    else
        faceImage = faces.front();
}

Response::Event& Response::event()
{
    if (!_event)
        throw std::logic_error("the session has no current event");
    return *_event;
}

const Response::Event& Response::event() const
{
    if (!_event)
        throw std::logic_error("the session has no current event");
    return *_event;
}

bool Response::proctoringActive() const
{
    // Needs a method other than 0 and an event that is not proctor-only; throws through event()
    // when there is no event.
    const Event& e = event();
    return e.proctorMethod != 0 && !e.isProctorOnly;
}

bool Response::browserOnly() const
{
    const Event& e = event();
    // Adds to proctoringActive's test that no Word or Excel files and no programs are allowed.
    return e.proctorMethod != 0 && !e.isProctorOnly && !e.canUseExcelFile && !e.canUseWordFile &&
           e.allowedPrograms.empty();
}

namespace {

// A typed field may hold the separator: a space after each "@" that would start "@#@" inside
// it or together with the separator after it keeps the phone's fields in place. Ordinary
// names are unchanged.
std::string pairingField(const std::string& text)
{
    // Examples: "a@#" becomes "a@ #", and "a@#@b" becomes "a@ #@b", while "a@#b" stays as it is
    // because its "@#" starts no separator.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == '#' && (i + 2 == text.size() || text[i + 2] == '@'))
            out += ' ';
    }
    return out;
}

} // namespace

std::string Response::pairingText() const
{
    const Event& e = event();
    // Six fields joined by "@#@": for studentCode 42, code "AB", name "Ann", no recording and
    // eventType 1 the text is "Veyla@#@42@#@AB@#@Ann@#@0@#@1". Only the two typed texts pass
    // through pairingField.
    return "Veyla@#@" + std::to_string(e.studentCode) + "@#@" + pairingField(e.eventCode) + "@#@" + pairingField(e.studentName) +
           "@#@" + rawValue(e.recordingType) + "@#@" + std::to_string(eventType);
}

std::string Response::reportFileName(const std::string& extension) const
{
    const Event& e = event();
    std::string name = "Exam_" + e.studentName + "_" + e.eventName + "_" + e.eventCode;
    // Each match becomes "_", and since "_" holds none of these parts the search goes on from the
    // next byte: "Ann Lee", "Quiz-1" and "A/B" give "Exam_Ann_Lee_Quiz_1_A_B".
    static const std::array<std::string_view, 14> unsafe{" ", "%20", "/", "?", "\\", "*", ">", "<", "|", ":", "-", "@", "&", "#"};
    for (std::string_view part : unsafe) {
        for (auto at = name.find(part); at != std::string::npos; at = name.find(part, at + 1))
            name.replace(at, part.size(), "_");
    }
    // Control characters (a NUL above all) would cut or break the name at the file system.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    // Linux refuses names over 255 bytes, which would lose the report: shorten the part
    // before the extension, never splitting a UTF-8 character.
    constexpr size_t longestName = 255;
    // room is what the name may keep after the dot and extension: 251 bytes for "pdf"; an
    // extension of 254 bytes or more leaves 0.
    const size_t room = longestName > extension.size() + 1 ? longestName - extension.size() - 1 : 0;
    if (name.size() > room) {
        size_t cut = room;
        // name[cut] is the first byte dropped; while it is a UTF-8 continuation byte the cut moves
        // back, so a character straddling the limit is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name + "." + extension;
}

std::vector<std::string> Response::userFileExtensions() const
{
    std::vector<std::string> out;
    // One entry per file, in the same order; a file without an extension gives the empty text.
    for (const auto& file : userFiles)
        out.push_back(file.pathExtension());
    return out;
}

void Response::refreshDocumentNames()
{
    // Cleared first so repeated calls do not add the same names twice.
    userDocuments.clear();
    for (const auto& file : userFiles) {
        std::string name = file.lastPathComponent();
        // The name ends at its first dot: "report.final.docx" gives "report", and a name starting
        // with a dot becomes empty.
        name = name.substr(0, name.find('.'));
        // Every window title contains the empty text: such a name would excuse any window.
        if (!name.empty())
            userDocuments.push_back(std::move(name));
    }
}

void Response::reset()
{
    // The profile image and faceCount also keep their values; eventType returns to 1.
    studentFaceAndIDURL.reset();
    studentEnteredId.reset();
    _event.reset();
    faceIDImage.reset();
    faceImage.reset();
    eventType = 1;
    isInvited = false;
    userDocuments.clear();
    if (examSession_)
        examSession_->reset();
}

} // namespace veyla
