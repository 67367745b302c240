#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veyla {

// A recorder of spoken or filmed answers, one question at a time. Runs on the main loop.
class AnswerRecorder {
public:
    // A recording converted into its answer file.
    using Stored = std::function<void(const std::string& questionId, const std::filesystem::path& file)>;

    virtual ~AnswerRecorder() = default;
    // Starts recording the answer to `questionId`; throws AppError with the text the student
    // sees. A recording of another question still running is stopped first.
    virtual void start(const std::string& questionId) = 0;
    // Stops the running recording of `questionId` and converts it; false (and nothing done)
    // when no recording of that question runs.
    virtual bool stop(const std::string& questionId) = 0;
    // The file of the current or last recording.
    virtual std::optional<std::filesystem::path> url() const = 0;
    virtual bool isRecording() const = 0;

    // Called once the converted answer file exists; a failed conversion stores nothing.
    Stored onStored;
};

} // namespace veyla
