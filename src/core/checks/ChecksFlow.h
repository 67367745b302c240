#pragma once

#include "model/AppError.h"
#include "model/Image.h"
#include "model/JsonReaders.h"
#include "model/Response.h"
#include "network/Network.h"
#include "network/Router.h"
#include "platform/MainLoop.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

struct DeviceWaivers;

// The pre-exam checks without a window: the broker connection, the face and ID step with its
// upload and the instructor's admission, the microphone test, the virtual-machine request, the
// companion test and the permission tests, and every request to the instructor with its poll.
// The check screen shows what it is told and forwards the student's actions. Main loop only.
class ChecksFlow {
public:
    // The step on screen.
    enum class CurrentView { faceIdScaning, audioTesting, mobileTesting, audioTestingError, cameraScaning, virtualBox };
    // What the student asks the instructor for.
    enum class RequestKind { noCamera, noMicrophone, noCompanion, virtualMachine };
    enum class Tutorial { screenRecord, accessablity };

    enum class Panel {
        none,
        faceAndId,    // face picture, ID picture (and the ID number with manual admission)
        faceOnly,     // face picture only
        faceIdError,  // no face on the ID, or no match; its back button returns to faceAndId
        audioError,   // the microphone failed: text, repeat, send request
        mobileError,  // the companion was not found: repeat, send request
        requestOffer, // a device or the machine needs the instructor's consent
        requestWaiting,
        requestRefused,
    };
    struct PanelContent {
        PanelContent(Panel panel = Panel::none, std::string title = {}, std::string message = {}, bool showIdNumber = false,
                     bool buttonEnabled = true)
            : panel(panel), title(std::move(title)), message(std::move(message)), showIdNumber(showIdNumber), buttonEnabled(buttonEnabled)
        {
        }
        Panel panel = Panel::none;
        std::string title;
        std::string message;
        bool showIdNumber = false; // faceAndId with manual admission
        bool buttonEnabled = true; // the offer's "Send Request"
    };

    static constexpr const char* brokerTitle = "Unable to connect server";
    static constexpr const char* brokerMessage =
        "Please enter your system password to validate your computer in order to connect exam server";
    static constexpr const char* emptyStudentId = "The student ID shouldn't be empty!";
    static constexpr const char* processing = "Processing your information, please wait...";
    static constexpr const char* denied = "Instructor denied your request.";
    static constexpr const char* testingMicrophone = "Testing microphone connection...";
    static constexpr const char* noMicrophone = "Microphone is not connected to this computer!";
    static constexpr const char* connectingCompanion = "Connecting to Veyla Companion App...";
    static constexpr const char* waitingApproval = "Waiting for instructor approval...";
    static constexpr const char* checkingAccessibility = "Checking accessibility permission...";
    static constexpr const char* companionAnswerError = "errrrrrrrrrrrrorrrr";
    static constexpr const char* unknownRequestError = "Unknown error while sending request!";
    static constexpr const char* offerMessage = "Click 'Send Request' to notify your instructor and wait for their approval.";
    static constexpr const char* waitingMessage = "Your request has been sent.\nWaiting for instructor approval...";
    static constexpr const char* refusedMessage = "Your request was denied by the instructor.\nYou may close this application.";
    static constexpr const char* virtualMachineTitle = "Virtual Environment Detected";
    static constexpr const char* cameraTitle = "Camera Permission Required!";
    // The companion presence checks, seconds after the test starts.
    static constexpr double companionChecks[] = {0, 5, 10, 15, 20};
    static constexpr double companionFailureDelay = 10;

    // The panel title of a request while it waits or after a refusal.
    static std::string requestTitle(RequestKind kind);

    struct Parts {
        platform::MainLoop& loop;
        Response& response;
        DeviceWaivers& waivers;
        // The event's folder (made when missing) for "faceidcard.jpg" and "mobile.jpg".
        std::function<std::filesystem::path()> eventFolder;
        std::function<void(const std::string&)> log;
        // The broker channel's connect.
        std::function<void(std::function<void(const std::optional<AppError>&)>)> connectBroker;
        // The companion control message ("End_Exam" false).
        std::function<void()> publishCompanionControl;
        // One try, and retried until the server answers.
        std::function<void(const Router::Endpoint&, Network::Completion)> send;
        std::function<void(const Router::Endpoint&, Network::Completion)> sendRetrying;
        // Every 3 s until the answer has a Boolean "allowed"; stops with the handle.
        std::function<platform::TimerHandle(Router::Notification::Permission, std::function<void(bool)>)> poll;
        std::function<std::vector<Image>(const Image&)> facesIn;
        // Compares a face with the session's face picture; the verdict comes on the loop.
        std::function<void(const Image& face, std::function<void(bool matched)>)> match;
        // The microphone test: none when it heard the student.
        std::function<void(std::function<void(std::optional<AppError>)>)> testMicrophone;
        std::function<void()> watchMicrophone; // the device watcher, once the test passed
        std::function<bool()> isVirtualMachine;
        std::function<std::optional<std::string>()> screenRecordingError;
        std::function<void(std::function<void(bool granted)>)> testAutomation;
    };

    struct Screen {
        // Replaces the panel on show (Panel::none leaves the view empty).
        std::function<void(const PanelContent&)> show;
        // The status line under the view's centre and its spinner; empty text clears it.
        std::function<void(const std::string& text, bool spinner)> status;
        std::function<void(bool enabled)> setContinueEnabled;
        std::function<void(bool enabled)> setRequestEnabled;
        std::function<void(const std::string& title, const std::string& message, std::function<void()> dismissed)> alert;
        std::function<void()> disableCloseWarning;
        std::function<void(Tutorial)> openTutorial;
        std::function<void()> showDashboard;
    };

    ChecksFlow(Parts parts, Screen screen);
    ~ChecksFlow();
    ChecksFlow(const ChecksFlow&) = delete;
    ChecksFlow& operator=(const ChecksFlow&) = delete;

    // The check window appeared: the broker, then the first step.
    void start();

    CurrentView currentView() const { return currentView_; }
    const PanelContent& panel() const { return panel_; }
    bool isContinueEnabled() const;
    bool hasFinished() const { return finished_; }

    // The student's actions.
    void didScan(const Image& image, const std::optional<Image>& face);
    void didChooseId(const std::optional<Image>& picture);
    void scanCancelled(); // the face-scan window forgot its capture
    void didChooseNoCamera();
    void didTapContinue(const std::string& idNumber = {});
    void didTapBack();
    void didTapSendRequest();
    void processAudioTest();
    void processMobileTest();
    void didTapSendMobileRequest();

    // A capture of the face-scan window: the centred square shown in the picture box, and the
    // faces counted in the whole frame.
    struct Capture {
        Image square;
        std::optional<Image> face; // the first face of the square when exactly one was counted
        int count = 0;
        std::string message; // "" for one face
    };
    static constexpr const char* placeFace = "Place your face inside the green box";
    static constexpr const char* tryAgain = "Please try again.";
    static constexpr const char* onlyYou = "Please make sure its only YOU in the frame.";
    // `scale` is the picture box's height over the camera view's.
    static Capture evaluateCapture(const Image& frame, double scale, const std::function<std::vector<Image>(const Image&)>& facesIn,
                                   const std::function<int(const Image&)>& countFaces);

    // The combined picture: the face picture and the ID picture scaled to 300 high side by side
    // in the top rows, 300 high, or 400 high on the admission background with the ID number.
    static Image composeFaceAndId(const Image& face, const Image& idCard, bool manualApprove, const std::string& idNumber,
                                  const Image& background = {});

private:
    void connectBroker();
    void chooseFirstPanel();
    void show(PanelContent content);
    void status(const std::string& text, bool spinner);
    void updateContinueButton();
    void microphoneStep();
    void nextCheck();
    void checkAccessibility();
    void finishChecks();
    void matchFaceAndId();
    void composeAndUpload(bool matched);
    void awaitAdmission();
    void actAsContinue();
    void sendRequest(RequestKind kind);
    void awaitDecision(RequestKind kind);
    void companionAnswer(int run, bool last, const Network::Answer& answer);
    void companionFailed(int run);
    void endCompanionRun();
    std::optional<RequestKind> kindOfStep() const;
    std::weak_ptr<int> token() const { return alive_; }

    Parts parts_;
    Screen screen_;
    CurrentView currentView_ = CurrentView::faceIdScaning;
    PanelContent panel_;
    bool faceOnly_ = false;
    bool scanned_ = false;        // the student's own face scan was accepted
    bool finished_ = false;
    std::string idNumber_;
    int companionRun_ = 0;        // answers and timers of an earlier companion test are ignored
    bool companionActive_ = false;
    std::vector<platform::TimerHandle> companionTimers_;
    platform::TimerHandle companionFailure_;
    platform::TimerHandle poll_;  // the one instructor answer waited for
    int admissionRun_ = 0;        // a back step drops the admission of the earlier attempt
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace veyla
