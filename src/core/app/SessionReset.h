#pragma once

namespace veyla {

class GlobalConstants;
class LocalStore;
class Response;

// Clears what a previous session left before a link opens a new one.
class SessionReset {
public:
    // The camera monitor's mark that the pre-exam check got the camera running.
    class CameraFlag {
    public:
        virtual ~CameraFlag() = default;
        virtual void setCanOn(bool canOn) = 0;
    };

    SessionReset(LocalStore& store, GlobalConstants& constants, Response& response, CameraFlag* camera = nullptr);

    // Removes the stored event code, clears the camera flag and the document-opened time,
    // and resets the session record (which resets the exam session).
    void run();

private:
    LocalStore& store_;
    GlobalConstants& constants_;
    Response& response_;
    CameraFlag* camera_;
};

} // namespace veyla
