/*
 * Drives the pre-exam checks as a chain of callbacks. The steps are the broker connection, a face
 * or face-and-ID capture with optional manual admission, the microphone test, a virtual machine
 * offer, the companion phone test, and the screen-recording and automation checks. The flow ends
 * on the dashboard or a tutorial. currentView_ tells Continue and the request button which step
 * they act on, and finished_ silences late callbacks once the flow has ended. Callbacks hold a
 * weak_ptr from token() and return once it has expired, while admissionRun_ and companionRun_
 * number attempts so answers for a replaced attempt do nothing.
 */
#include "checks/ChecksFlow.h"

#include "monitor/MonitorWindow.h"
#include "storage/AtomicFile.h"
#include "storage/TextFont.h"
#include "storage/Utility.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace veyla {

namespace fs = std::filesystem;
using Permission = Router::Notification::Permission;

namespace {

// Encodes at full JPEG quality and writes atomically. A falsy result from writeFileAtomically
// counts as success, and an empty picture or a failed encoding gives false.
bool writeJpeg(const Image& picture, const fs::path& file)
{
    std::vector<uchar> bytes;
    if (picture.empty() || !cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 100}))
        return false;
    return !writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string trimmed(const std::string& text)
{
    // Text of whitespace only trims to empty, which the manual ID check treats as missing.
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

Permission requestOf(ChecksFlow::RequestKind kind)
{
    switch (kind) {
    case ChecksFlow::RequestKind::noCamera: return Permission::allowNoCamera;
    case ChecksFlow::RequestKind::noMicrophone: return Permission::allowNoMic;
    case ChecksFlow::RequestKind::noCompanion: return Permission::checkMobilePermition;
    case ChecksFlow::RequestKind::virtualMachine: return Permission::allowVirtualMachine;
    }
    // Reached only for an enum value outside the four cases.
    return Permission::allowNoCamera;
}

} // namespace

std::string ChecksFlow::requestTitle(RequestKind kind)
{
    switch (kind) {
    case RequestKind::noCamera: return "NoCam Request is Sent";
    case RequestKind::noMicrophone: return "NoAudio Request is Sent";
    case RequestKind::noCompanion: return "NoMobile Request is Sent";
    case RequestKind::virtualMachine: return "VMware Request is Sent";
    }
    return {};
}

ChecksFlow::ChecksFlow(Parts parts, Screen screen) : parts_(std::move(parts)), screen_(std::move(screen)) {}

ChecksFlow::~ChecksFlow() = default;

void ChecksFlow::start()
{
    connectBroker();
}

// A failed connection is tried again after its alert: the checks go on only once connected,
// since everything after them needs the broker.
void ChecksFlow::connectBroker()
{
    // The spinner runs with no text while each attempt is pending.
    status("", true);
    std::weak_ptr<int> alive = token();
    parts_.connectBroker([this, alive](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        status("", false);
        if (error) {
            parts_.log("Broker connection failed: " + error->text());
            // Each failure waits for the student to dismiss the alert before trying again, with no
            // limit on attempts.
            screen_.alert(brokerTitle, brokerMessage, [this, alive] {
                if (!alive.expired())
                    connectBroker();
            });
            return;
        }
        chooseFirstPanel();
    });
}

void ChecksFlow::chooseFirstPanel()
{
    currentView_ = CurrentView::faceIdScaning;
    const auto& event = parts_.response.event();
    // manual_approve, or canRecordFace without canUseSameProf, shows the face-and-ID panel, and
    // canUseSameProf alone shows the face-only panel. Otherwise the face step is skipped for the
    // microphone step and the Continue button is left as it was.
    if (event.manual_approve || (!event.canUseSameProf && event.canRecordFace)) {
        faceOnly_ = false;
        show({Panel::faceAndId, {}, {}, event.manual_approve, true});
    } else if (event.canUseSameProf) {
        faceOnly_ = true;
        show({Panel::faceOnly});
    } else {
        microphoneStep();
        return;
    }
    // Continue stays off until isContinueEnabled holds after a scan.
    screen_.setContinueEnabled(false);
}

void ChecksFlow::show(PanelContent content)
{
    panel_ = std::move(content);
    screen_.show(panel_);
}

void ChecksFlow::status(const std::string& text, bool spinner)
{
    screen_.status(text, spinner);
}

bool ChecksFlow::isContinueEnabled() const
{
    // The face picture must be the student's own scan: the profile picture of the login does
    // not count, and neither does the count of a capture that was cancelled.
    const auto& r = parts_.response;
    const bool face = scanned_ && r.profileImage() && r.faceImage && r.faceCount == 1;
    return faceOnly_ ? face : face && r.faceIDImage.has_value();
}

void ChecksFlow::updateContinueButton()
{
    if (panel_.panel == Panel::faceAndId || panel_.panel == Panel::faceOnly)
        screen_.setContinueEnabled(isContinueEnabled());
}

void ChecksFlow::didScan(const Image& image, const std::optional<Image>& face)
{
    parts_.response.setProfileImage(image);
    parts_.response.faceImage = face;
    parts_.response.faceCount = 1;
    scanned_ = true;
    updateContinueButton();
}

void ChecksFlow::scanCancelled()
{
    parts_.response.faceCount = scanned_ ? 1 : 0;
    updateContinueButton();
}

void ChecksFlow::didChooseId(const std::optional<Image>& picture)
{
    parts_.response.faceIDImage = picture;
    updateContinueButton();
}

void ChecksFlow::didTapContinue(const std::string& idNumber)
{
    if (finished_)
        return;
    // Outside the face step Continue only advances the current step; the picture checks below
    // apply to the face step alone.
    switch (currentView_) {
    case CurrentView::faceIdScaning: break;
    case CurrentView::audioTesting:
    case CurrentView::mobileTesting:
    case CurrentView::audioTestingError:
    case CurrentView::cameraScaning:
    case CurrentView::virtualBox: actAsContinue(); return;
    }
    if (!isContinueEnabled())
        return;
    auto& r = parts_.response;
    const auto& event = r.event();
    // With manual approval a non-empty trimmed ID number is required before the face and card are
    // matched.
    if (event.manual_approve) {
        idNumber_ = trimmed(idNumber);
        if (idNumber_.empty()) {
            screen_.alert("Veyla", emptyStudentId, nullptr);
            return;
        }
        show({Panel::none});
        matchFaceAndId();
        return;
    }
    // In face-only mode the profile picture itself is saved as the card file, and its URL is set
    // only when the write succeeds.
    if (faceOnly_ && r.profileImage()) {
        const fs::path file = parts_.eventFolder() / "faceidcard.jpg";
        if (writeJpeg(*r.profileImage(), file))
            r.studentFaceAndIDURL = Url::file(file);
    }
    show({Panel::none});
    microphoneStep();
}

void ChecksFlow::actAsContinue()
{
    switch (currentView_) {
    case CurrentView::audioTesting: processAudioTest(); break;
    case CurrentView::mobileTesting: processMobileTest(); break;
    case CurrentView::audioTestingError: nextCheck(); break;
    // After a camera waiver the student is still listened to.
    case CurrentView::cameraScaning: microphoneStep(); break;
    case CurrentView::virtualBox: checkAccessibility(); break;
    case CurrentView::faceIdScaning: break;
    }
}

void ChecksFlow::matchFaceAndId()
{
    auto& r = parts_.response;
    r.studentEnteredId = idNumber_;
    // Without both pictures the face step is shown again rather than an empty window.
    if (!r.profileImage() || !r.faceIDImage || r.profileImage()->empty() || r.faceIDImage->empty()) {
        show({Panel::faceAndId, {}, {}, true, true});
        updateContinueButton();
        return;
    }
    const auto faces = parts_.facesIn(*r.faceIDImage);
    if (faces.empty()) {
        show({Panel::faceIdError});
        return;
    }
    // A new run number makes earlier match, upload and admission callbacks return; didTapBack and
    // didChooseNoCamera raise it too.
    const int run = ++admissionRun_;
    std::weak_ptr<int> alive = token();
    parts_.match(faces.front(), [this, alive, run](bool matched) {
        if (alive.expired() || run != admissionRun_ || finished_)
            return;
        if (matched) {
            show({Panel::none});
            status(processing, true);
        } else {
            show({Panel::faceIdError});
        }
        // Both outcomes compose and upload the card, with matched passed to the server. A mismatch
        // also shows the error panel, from which Back starts over.
        composeAndUpload(matched);
    });
}

void ChecksFlow::composeAndUpload(bool matched)
{
    auto& r = parts_.response;
    const bool manual = r.event().manual_approve;
    const Image& face = *r.profileImage();
    const Image& id = *r.faceIDImage;
    // Matches the canvas width of composeFaceAndId, with the card scaled to 300 rows beside the
    // face. A 400-column face and an 800-by-500 card give 400 + 480 = 880 columns for the 400-row
    // placeholder. max guards a zero-row card.
    const int width = face.cols + static_cast<int>(std::lround(id.cols * 300.0 / std::max(1, id.rows)));
    const Image composite = composeFaceAndId(face, id, manual, idNumber_, manual ? Utility::placeholderImage(width, 400) : Image());
    const fs::path file = parts_.eventFolder() / "faceidcard.jpg";
    // A failed composition or write only logs; nothing is uploaded.
    if (composite.empty() || !writeJpeg(composite, file)) {
        parts_.log("Cannot generate student id card and face image combination");
        return;
    }
    const int run = admissionRun_;
    std::weak_ptr<int> alive = token();
    // Whatever the answer holds, its arrival records the card URL and starts waiting for
    // admission.
    parts_.sendRetrying(Router::Notification::Upload(Router::Notification::Upload::allowManualAdmition{file, matched}),
                        [this, alive, run, file](const Network::Answer&) {
                            if (alive.expired() || run != admissionRun_ || finished_)
                                return;
                            parts_.response.studentFaceAndIDURL = Url::file(file);
                            awaitAdmission();
                        });
}

void ChecksFlow::awaitAdmission()
{
    const int run = admissionRun_;
    std::weak_ptr<int> alive = token();
    // The poll is kept in poll_ so Back can invalidate it.
    poll_ = parts_.poll(Permission::checkManualAdmition, [this, alive, run](bool allowed) {
        if (alive.expired() || run != admissionRun_ || finished_)
            return;
        show({Panel::none});
        // A refusal shows the denied text with the spinner and starts no further step.
        if (!allowed) {
            screen_.disableCloseWarning();
            status(denied, true);
            return;
        }
        status("", false);
        microphoneStep();
    });
}

void ChecksFlow::didTapBack()
{
    if (panel_.panel != Panel::faceIdError)
        return;
    ++admissionRun_; // the earlier attempt's upload and admission no longer act
    poll_.invalidate();
    status("", false);
    show({Panel::faceAndId, {}, {}, parts_.response.event().manual_approve, true});
    updateContinueButton();
}

void ChecksFlow::microphoneStep()
{
    if (parts_.response.event().canUseMicrophone)
        processAudioTest();
    else
        nextCheck();
}

void ChecksFlow::processAudioTest()
{
    if (finished_)
        return;
    currentView_ = CurrentView::audioTesting;
    show({Panel::none});
    status(testingMicrophone, true);
    std::weak_ptr<int> alive = token();
    // The answer is dropped if the flow moved to another view while the test ran.
    parts_.testMicrophone([this, alive](std::optional<AppError> error) {
        if (alive.expired() || finished_ || currentView_ != CurrentView::audioTesting)
            return;
        status("", false);
        if (error) {
            currentView_ = CurrentView::audioTestingError;
            // From audioTestingError, Continue skips to nextCheck and the request button asks for
            // a microphone waiver.
            show({Panel::audioError, {}, error->text()});
            return;
        }
        if (parts_.watchMicrophone)
            parts_.watchMicrophone();
        nextCheck();
    });
}

void ChecksFlow::nextCheck()
{
    if (finished_)
        return;
    // On a virtual machine the offer panel comes first. Continue or an approved request from it
    // goes straight to the accessibility checks, so the companion test does not run.
    if (parts_.isVirtualMachine()) {
        currentView_ = CurrentView::virtualBox;
        show({Panel::requestOffer, virtualMachineTitle, offerMessage});
        return;
    }
    if (parts_.response.event().mobile) {
        processMobileTest();
        return;
    }
    checkAccessibility();
}

void ChecksFlow::endCompanionRun()
{
    // Raising companionRun_ makes pending check timers and their answers fail their run check,
    // besides dropping the timers and the failure timer.
    companionActive_ = false;
    ++companionRun_;
    companionTimers_.clear();
    companionFailure_.invalidate();
}

// Each run of the companion test has its own number: the checks and failure timers of a run
// that ended, and answers that come back for it, do nothing.
void ChecksFlow::processMobileTest()
{
    if (finished_)
        return;
    endCompanionRun();
    const int run = companionRun_;
    companionActive_ = true;
    currentView_ = CurrentView::mobileTesting;
    show({Panel::none});
    status(connectingCompanion, true);
    std::weak_ptr<int> alive = token();
    // One timer per entry of companionChecks, each sending a single check after that many seconds.
    // Only the last is marked, so only its answer can end the run as failed.
    const std::size_t count = std::size(companionChecks);
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        companionTimers_.push_back(parts_.loop.after(platform::seconds(companionChecks[i]), [this, alive, run, last] {
            if (alive.expired() || run != companionRun_ || !companionActive_)
                return;
            parts_.send(Router::ClientCheck::checkMobileServerCom, [this, alive, run, last](const Network::Answer& answer) {
                if (!alive.expired())
                    companionAnswer(run, last, answer);
            });
        }));
    }
}

void ChecksFlow::companionAnswer(int run, bool last, const Network::Answer& answer)
{
    if (run != companionRun_ || !companionActive_ || finished_)
        return;
    if (!answer.isSuccess()) {
        // Only the first failed answer arms the failure timer; later failures in the same run do
        // not push it back.
        if (!companionFailure_.isValid()) {
            std::weak_ptr<int> alive = token();
            companionFailure_ = parts_.loop.after(platform::seconds(companionFailureDelay), [this, alive, run] {
                if (!alive.expired())
                    companionFailed(run);
            });
        }
        return;
    }
    const Json& value = *answer.value;
    // mobile_entered must be a boolean; when it is missing or of another type the student is
    // alerted and the run goes on.
    const auto entered = value.is_object() && value.contains("mobile_entered") && value["mobile_entered"].is_boolean()
                             ? std::optional<bool>(value["mobile_entered"].get<bool>())
                             : std::nullopt;
    // A phone that has joined ends the run, so timers still pending send nothing more.
    if (entered && *entered) {
        endCompanionRun();
        parts_.publishCompanionControl();
        status("", false);
        show({Panel::none});
        checkAccessibility();
        return;
    }
    if (!entered)
        screen_.alert("Veyla", companionAnswerError, nullptr);
    // The last check's answer decides: a phone that joined just then is not turned away.
    if (last)
        companionFailed(run);
}

void ChecksFlow::companionFailed(int run)
{
    if (run != companionRun_ || !companionActive_ || finished_)
        return;
    endCompanionRun();
    status("", false);
    show({Panel::mobileError});
}

void ChecksFlow::didTapSendMobileRequest()
{
    // Only acts during the companion test. The run ends first, so its timers cannot show the error
    // panel over the waiting status.
    if (finished_ || currentView_ != CurrentView::mobileTesting)
        return;
    endCompanionRun();
    status(waitingApproval, true);
    show({Panel::none});
    const fs::path file = parts_.eventFolder() / "mobile.jpg";
    std::weak_ptr<int> alive = token();
    parts_.sendRetrying(Router::Notification::Upload(Router::Notification::Upload::allowNoMobile{file}),
                        [this, alive](const Network::Answer&) {
                            if (alive.expired() || finished_)
                                return;
                            // Approval skips the companion test and goes on to accessibility;
                            // refusal stops on the denied status.
                            poll_ = parts_.poll(Permission::checkMobilePermition, [this, alive](bool allowed) {
                                if (alive.expired() || finished_)
                                    return;
                                if (!allowed) {
                                    screen_.disableCloseWarning();
                                    status(denied, true);
                                    return;
                                }
                                status("", false);
                                checkAccessibility();
                            });
                        });
}

// Only these three views take the generic request button; the companion waiver has its own.
std::optional<ChecksFlow::RequestKind> ChecksFlow::kindOfStep() const
{
    switch (currentView_) {
    case CurrentView::audioTestingError: return RequestKind::noMicrophone;
    case CurrentView::cameraScaning: return RequestKind::noCamera;
    case CurrentView::virtualBox: return RequestKind::virtualMachine;
    default: return std::nullopt;
    }
}

void ChecksFlow::didTapSendRequest()
{
    if (finished_)
        return;
    if (const auto kind = kindOfStep())
        sendRequest(*kind);
}

void ChecksFlow::didChooseNoCamera()
{
    if (finished_ || currentView_ != CurrentView::faceIdScaning)
        return;
    // Choosing no camera abandons any face match, upload or admission still pending.
    ++admissionRun_;
    currentView_ = CurrentView::cameraScaning;
    show({Panel::requestOffer, cameraTitle, offerMessage, false, false});
    sendRequest(RequestKind::noCamera);
}

void ChecksFlow::sendRequest(RequestKind kind)
{
    // The button is off while a request is in flight.
    screen_.setRequestEnabled(false);
    std::weak_ptr<int> alive = token();
    // The button comes back after a failure's alert, so the student can ask again.
    auto failed = [this, alive](const std::string& text) {
        screen_.alert("Veyla", text, [this, alive] {
            if (!alive.expired() && (panel_.panel == Panel::requestOffer || panel_.panel == Panel::audioError))
                screen_.setRequestEnabled(true);
        });
    };
    parts_.send(requestOf(kind), [this, alive, kind, failed](const Network::Answer& answer) {
        if (alive.expired() || finished_)
            return;
        if (!answer.isSuccess()) {
            failed(answer.error);
            return;
        }
        const Json& value = *answer.value;
        // The answer must be an object with a text status; anything else shows
        // unknownRequestError.
        if (!value.is_object() || !value.contains("status") || !value["status"].is_string()) {
            failed(unknownRequestError);
            return;
        }
        const std::string text = value["status"].get<std::string>();
        // Any status other than "done", in any letter case, is itself shown as the alert text.
        if (json::lowercased(text) != "done") {
            failed(text);
            return;
        }
        show({Panel::requestWaiting, requestTitle(kind), waitingMessage});
        awaitDecision(kind);
    });
}

void ChecksFlow::awaitDecision(RequestKind kind)
{
    std::weak_ptr<int> alive = token();
    poll_ = parts_.poll(requestOf(kind), [this, alive, kind](bool allowed) {
        if (alive.expired() || finished_)
            return;
        show({Panel::none});
        if (!allowed) {
            screen_.disableCloseWarning();
            show({Panel::requestRefused, requestTitle(kind), refusedMessage});
            return;
        }
        // The waiver is recorded from the view, then Continue's step runs. After a camera waiver
        // that is the microphone step, after a microphone waiver nextCheck, and after a virtual
        // machine waiver the accessibility checks.
        switch (currentView_) {
        case CurrentView::faceIdScaning:
        case CurrentView::cameraScaning: parts_.waivers.camera = true; break;
        case CurrentView::audioTesting:
        case CurrentView::audioTestingError: parts_.waivers.microphone = true; break;
        default: break;
        }
        actAsContinue();
    });
}

void ChecksFlow::checkAccessibility()
{
    if (finished_)
        return;
    // A screen-recording problem ends the flow with its tutorial before automation is tested.
    if (const auto error = parts_.screenRecordingError()) {
        parts_.log(*error);
        finished_ = true;
        screen_.openTutorial(Tutorial::screenRecord);
        return;
    }
    status(checkingAccessibility, true);
    std::weak_ptr<int> alive = token();
    parts_.testAutomation([this, alive](bool granted) {
        if (alive.expired() || finished_)
            return;
        status("", false);
        if (granted) {
            finishChecks();
            return;
        }
        // Without automation access the flow ends with the accessibility tutorial instead of the
        // dashboard.
        finished_ = true;
        screen_.openTutorial(Tutorial::accessablity);
    });
}

void ChecksFlow::finishChecks()
{
    if (finished_)
        return;
    // finished_ is set before the dashboard opens, so no late callback acts after it.
    finished_ = true;
    screen_.showDashboard();
}

ChecksFlow::Capture ChecksFlow::evaluateCapture(const Image& frame, double scale,
                                                const std::function<std::vector<Image>(const Image&)>& facesIn,
                                                const std::function<int(const Image&)>& countFaces)
{
    Capture capture;
    if (frame.empty())
        return capture;
    // Crops the centred square whose side is frame.rows times scale, clamped to the shorter side:
    // a 1280-by-720 frame at 0.8 gives a 576 square at (352, 72).
    int side = static_cast<int>(std::lround(frame.rows * scale));
    side = std::clamp(side, 1, std::min(frame.cols, frame.rows));
    const cv::Rect crop((frame.cols - side) / 2, (frame.rows - side) / 2, side, side);
    frame(crop).copyTo(capture.square);
    const auto faces = facesIn(capture.square);
    // Faces are looked for in the square but counted in the whole frame, so a second person
    // outside the crop still gives onlyYou. With a count of 1 and no face in the square, neither
    // face nor message is set.
    capture.count = countFaces(frame);
    if (capture.count == 1) {
        if (!faces.empty())
            capture.face = faces.front();
    } else {
        capture.message = capture.count <= 0 ? tryAgain : onlyYou;
    }
    return capture;
}

Image ChecksFlow::composeFaceAndId(const Image& face, const Image& idCard, bool manualApprove, const std::string& idNumber,
                                   const Image& background)
{
    constexpr int rowHeight = 300;
    if (face.empty() || idCard.empty())
        return {};
    // The card is scaled to 300 rows keeping its proportion, shrunk with area averaging and
    // enlarged with cubic interpolation.
    const int idWidth = std::max(1, static_cast<int>(std::lround(idCard.cols * static_cast<double>(rowHeight) / idCard.rows)));
    Image scaledId;
    cv::resize(idCard, scaledId, cv::Size(idWidth, rowHeight), 0, 0, idCard.rows > rowHeight ? cv::INTER_AREA : cv::INTER_CUBIC);
    // Manual approval adds 100 rows under the pictures for the ID number, painted over the resized
    // background when one is given.
    const int height = manualApprove ? 400 : rowHeight;
    Image canvas(height, face.cols + idWidth, CV_8UC3, cv::Scalar(0, 0, 0));
    if (manualApprove && !background.empty())
        cv::resize(background, canvas, canvas.size(), 0, 0, cv::INTER_CUBIC);
    // The pictures fill the top rows; a face picture taller than them is cut at the bottom.
    const int faceRows = std::min(face.rows, rowHeight);
    // The face goes at the left and the card right beside it; rows below a face shorter than 300
    // keep the canvas underneath.
    face.rowRange(0, faceRows).copyTo(canvas(cv::Rect(0, 0, face.cols, faceRows)));
    scaledId.copyTo(canvas(cv::Rect(face.cols, 0, idWidth, rowHeight)));
    if (manualApprove && !idNumber.empty()) {
        constexpr int points = 26;
        const auto extent = TextFont::measure(idNumber, points);
        const int x = (canvas.cols - extent.width) / 2;
        // The text's middle sits 50 above the bottom edge.
        const int baseline = height - 50 + extent.ascender / 2;
        TextFont::draw(canvas, idNumber, x, baseline, points);
    }
    return canvas;
}

} // namespace veyla
