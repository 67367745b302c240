/*
 * Drives the camera monitor, with the real face models, through three looped still pictures on
 * virtual time. For each picture it checks whether an episode opens, the description the dev
 * server receives with the face alert, the report row, and the upload of the episode's split
 * video. Each case builds a fresh camera source and monitor over the shared fixture world, so
 * report rows and uploads pile up across cases and the counters track those totals.
 */
#include "MonitorWorld.h"
#include "DevServer.h"
#include "HelperProcess.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "exam/Exam.h"
#include "exam/NetworkExamServer.h"
#include "face/FaceMatcher.h"
#include "face/FaceModels.h"
#include "face/OpenCV.h"
#include "face/YuNetFaceFinder.h"
#include "linux/FFmpegCamera.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "monitor/Camera.h"
#include "monitor/NetworkEvidenceServer.h"
#include "network/Network.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

// Builds a test picture's path under the folder named by VEYLA_TESTDATA; when that variable is
// unset the path is the relative faces/<name>, which is why SetUp first checks that the neutral
// photo exists.
fs::path photo(const std::string& name)
{
    const char* data = std::getenv("VEYLA_TESTDATA");
    return fs::path(data ? data : "") / "faces" / name;
}

// A student at a file-fed camera, watched by the camera monitor with the real face models,
// uploading to veyla-devserver.
struct CameraAtDesk : ::testing::Test {
    // Declaration order matters: server and loop must exist before world, which takes both, and
    // session, exam and matcher bind to parts of world, so they must follow it.
    DevServer server;
    ManualLoop loop;
    MonitorWorld world{loop, server};
    Response& session = world.session;
    Exam& exam = world.exam;
    YuNetFaceFinder finder;
    FaceMatcher matcher{loop, world.session};

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(photo("london_001_neutral.jpg"))) << "set VEYLA_TESTDATA to the folder holding faces/";
        ASSERT_TRUE(FaceModels::load()) << "face models missing in " << FaceModels::directory();
        session.setFaceFinder(&finder);
        session._event = std::make_shared<Response::Event>(Json{{"status", "success"}, {"end", 0}, {"event_type", true},
                                                                {"code", "CAM-EVENT-1"}, {"eve_name", "Camera"},
                                                                {"student_code", 77}, {"student_name", "Ann Lee"},
                                                                {"recording_type", "0"}, {"face_rec", true}});
        session.setProfileImage(cv::imread(photo("london_001_neutral.jpg").string()));
        ASSERT_TRUE(session.faceImage);
    }

    fs::path video(const std::string& picture)
    {
        // Turns a still picture into a two-second 15 fps clip, 640 pixels wide with an even height
        // (-2), for the file-fed camera; a failed ffmpeg only records a failure, and the path is
        // still returned.
        const fs::path out = world.tmp / (picture + ".mp4");
        EXPECT_EQ(HelperProcess::run({"ffmpeg", "-v", "error", "-loop", "1", "-i", photo(picture).string(), "-t", "2", "-r", "15", "-vf",
                                      "scale=640:-2", "-pix_fmt", "yuv420p", out.string()}),
                  0);
        return out;
    }

    std::vector<StoredUpload> uploads(const std::string& endpoint)
    {
        std::vector<StoredUpload> out;
        for (auto& u : server.uploads())
            if (u.endpoint.find(endpoint) != std::string::npos)
                out.push_back(u);
        return out;
    }
};

} // namespace

TEST_F(CameraAtDesk, OneFaceNobodyAndTwoPeopleGiveTheirEpisodesAndUploads)
{
    struct Case {
        std::string picture;
        bool episode;
        std::string description;
    };
    const Case cases[] = {
        {"london_001_smiling.jpg", false, ""},
        {"no_face_fruits.jpg", true, "No person and no face detected"},
        {"two_people_london_001_004.jpg", true, "Multiple faces detected"},
    };
    // Running totals across cases, since neither the server nor the report is reset between them;
    // the smiling case adds to neither.
    size_t rows = 0;
    size_t faceUploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        desktop::FFmpegCamera source(loop, desktop::FFmpegCamera::forInput({desktop::FFmpegCamera::Input::Kind::file, video(c.picture)}, 640, 480, 15));
        Monitor::Camera camera(world.context, source, {finder, matcher, world.evidence, world.window, world.waivers});
        camera.startMonitoring();
        ASSERT_TRUE(camera.isOn);
        // Virtual time only starts moving once a first frame has been decoded.
        ASSERT_TRUE(loop.waitUntil([&] { return camera.currentFrame() != nullptr; }));
        // Fourteen one-second steps of virtual time, each followed by the work that came due,
        // before the episode flag is read.
        for (int tick = 0; tick < 14; ++tick) {
            loop.advanceSeconds(1);
            loop.runPending();
        }
        EXPECT_EQ(camera.isCheatRecordStarted, c.episode);
        if (c.episode) {
            ++faceUploads;
            // Steps a second at a time until exactly faceUploads face alerts are stored; the
            // newest faces request then carries the case's description as stat.
            ASSERT_TRUE(loop.driveUntil([&] { return uploads("faces").size() == faceUploads; }, platform::seconds(1)));
            const auto request = server.requests("external_notifications/faces/").back();
            EXPECT_EQ(request.params.at("stat"), c.description);
        }
        camera.stop();
        source.stopRunning();
        if (c.episode) {
            ++rows;
            ASSERT_EQ(exam.report.excel.size(), rows);
            EXPECT_EQ(exam.report.excel.back().desc, c.description);
            const std::string name = "Face_cheat_77_" + std::to_string(camera.currentCheatingFileName - 1) + ".mp4";
            // The episode's pictures become a split video that reaches the server.
            ASSERT_TRUE(loop.driveUntil(
                [&] {
                    // Passes only once some Face_cheat_77_ upload has a nonzero size and the count
                    // of single-cheat uploads equals the rows so far, with one-second steps and a
                    // 120-second limit.
                    for (const auto& u : uploads("upload_single_cheat"))
                        if (u.fileName.find("Face_cheat_77_") == 0 && u.size > 0)
                            return uploads("upload_single_cheat").size() == rows;
                    return false;
                },
                platform::seconds(1), std::chrono::seconds(120)));
        }
    }
    // Two of the three cases open an episode.
    EXPECT_EQ(exam.report.excel.size(), 2u);
}
