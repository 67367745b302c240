#pragma once

#include "model/ExamResettable.h"
#include "model/FaceFinder.h"
#include "model/Image.h"
#include "model/JsonReaders.h"
#include "model/Url.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// Declared here so the base event record can hold it; read as Response::Event::RecordingType.
enum class EventRecordingType { none, last5Minutes, full };
// Read as Response::Event::Session: the exam window compared with the current time.
enum class EventSession { expired, notStarted, started };

// The session record: the current event and the student's identification material.
// One instance for the process, made by the composition root.
class Response {
public:
    // The event as the server describes it.
    class ClosetEvent {
    public:
        // Never throws: missing or wrong-typed members take their defaults.
        explicit ClosetEvent(const Json& object, const std::optional<std::string>& code = std::nullopt);
        virtual ~ClosetEvent() = default;
        ClosetEvent(const ClosetEvent&) = default;
        ClosetEvent& operator=(const ClosetEvent&) = default;

        std::optional<std::string> cause;
        std::optional<bool> resendStart;
        bool isSuccess = false;
        std::optional<std::string> closest;
        std::string studentName = "n/a";
        std::optional<std::string> className;
        std::optional<std::string> examName;
        std::optional<bool> exam;
        EventRecordingType recordingType = EventRecordingType::none;
        std::shared_ptr<ClosetEvent> event; // never read from an answer
        std::vector<Url> publicWebList;
        std::vector<std::string> allowedPrograms; // lower-cased
        std::vector<Url> allowedWebsite;
        bool canUseMicrophone = false;
        bool canRecordFace = false;
        bool canRecordMonitor = false;
        bool canUseWordFile = false;
        bool canUseExcelFile = false;
        bool canUseScanning = false;
        bool canUseSameProf = false;
        bool manual_approve = false;
        std::string eventCode;
        std::string id;
        std::string eventName;
        bool isExam = false;
        std::int64_t studentCode = 0;
        std::optional<std::int64_t> accessType;
        std::optional<Url> url;          // the exam page
        std::optional<Url> studentImage; // the student's reference picture
        std::optional<std::int64_t> duration; // minutes
        bool isProctorOnly = false;
        std::int64_t proctorMethod = 1;
        bool canRecordScreen = false;
        std::vector<std::string> recordingProgramList; // filled from the recording-programs answer
        bool mobile = false;
        bool removePerson = false;
        bool withURL = false;
        bool brand = false;

        // "Exam has started" / "Event has started" / the server's closest text / "n/a".
        std::string startingStateMessage() const;
        // The server refused a start because the exam already runs: ask for the remaining time.
        bool resumesStartedExam() const;
        // The restricted browser's filter. An absent address, or one without a host, is allowed.
        bool addressAllowed(const std::optional<Url>& address,
                            const std::optional<Url>& referrer = std::nullopt) const;

        // Every field under its own name, derived values included. Texts are passed through
        // as they are: dump with nlohmann::json::error_handler_t::replace when they came from
        // outside JSON (a launch link).
        virtual Json toJson() const;

    protected:
        ClosetEvent() = default;
    };

    // The event once the student has joined or started it.
    class Event : public ClosetEvent {
    public:
        using RecordingType = EventRecordingType;
        using Session = EventSession;

        // Validates the answer (see Response::validateStatus) and reads it; throws AppError
        // with the validation text or "Undefined key `end`" / "Undefined key `event_type`".
        // A given studentName replaces the one of the answer.
        explicit Event(const Json& answer, const std::optional<std::string>& code = std::nullopt,
                       const std::optional<std::string>& studentName = std::nullopt);

        // The values a quiz launch link carries (texts as they appear in the link).
        struct QuizLink {
            std::string eventCode;
            std::string studentCode;
            std::string studentName;
            std::string duration;    // decimal minutes; 0 when it does not read as an integer
            std::string quizAddress;
            std::string eventName;
            std::string studentImage;
            std::string startParameter;
        };
        // The answer object a quiz link stands for, and the record built from it.
        static Json quizLinkAnswer(const QuizLink& link);
        static Event fromQuizLink(const QuizLink& link);

        int statusCode = 1;
        std::int64_t endTime = 0;
        std::string remainingTime;
        bool canResendStart = true;
        bool isEvent = false;

        // Re-reads the permissions from the object. Returns the error text of the first missing
        // required key; the fields read before it keep their new values.
        std::optional<std::string> update(const Json& permissions);

        Json toJson() const override;
    };

    // Throws AppError with the text the student sees unless the answer accepts the event;
    // returns the answer object.
    static const Json& validateStatus(const Json& answer);

    explicit Response(FaceFinder* faceFinder = nullptr, ExamResettable* examSession = nullptr);

    // Collaborators handed over by the composition root; not owned.
    void setFaceFinder(FaceFinder* faceFinder) { faceFinder_ = faceFinder; }
    void setExamSession(ExamResettable* examSession) { examSession_ = examSession; }

    int eventType = 1; // 1: event code or invitation link, 3: quiz launch link
    std::shared_ptr<Event> _event;
    bool isInvited = false;
    std::vector<Url> userFiles;
    std::vector<std::string> userDocuments;
    std::optional<Url> studentFaceAndIDURL;
    std::optional<std::string> studentEnteredId;
    std::optional<Image> faceIDImage;
    int faceCount = 0;
    std::optional<Image> faceImage;

    const std::optional<Image>& profileImage() const { return profileImage_; }
    // Also replaces faceImage with the first face found in it, or clears it when none is.
    void setProfileImage(std::optional<Image> image);

    // The current event; throws std::logic_error when there is none (a programming error).
    Event& event();
    const Event& event() const;
    bool hasEvent() const { return _event != nullptr; }

    // Derived from the current event.
    bool proctoringActive() const;
    bool browserOnly() const;
    std::string pairingText() const;
    std::string reportFileName(const std::string& extension) const;
    std::vector<std::string> userFileExtensions() const;

    // userDocuments from userFiles; run after appending to userFiles.
    void refreshDocumentNames();
    // Clears the session for the next one (userFiles stay) and resets the exam session.
    void reset();

private:
    FaceFinder* faceFinder_ = nullptr;
    ExamResettable* examSession_ = nullptr;
    std::optional<Image> profileImage_;
};

// "0", "1", "2".
std::string rawValue(EventRecordingType type);
// The type of a raw value; none for anything else.
EventRecordingType recordingTypeFrom(std::string_view raw);

} // namespace veyla
