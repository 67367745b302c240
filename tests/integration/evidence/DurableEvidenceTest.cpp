// A headless exam (`veyla-tool exam --durable`) killed with SIGKILL while its uploads wait,
// then a second start (`veyla-tool evidence`) that delivers what the first one left.
#include "DevServer.h"
#include "DownloadServer.h"
#include "HelperProcess.h"
#include "TempDir.h"
#include "evidence/Journal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <sys/stat.h>

using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

// Every upload in these tests (the video, the report and the essay) goes to this one endpoint, so
// faults, waits and request counts all target it.
const std::string uploadPath = "external_notifications/upload_single_cheat/";
// A distinct string placed in the essay so that a plain search of raw bytes on disk shows whether
// the essay's text was left unsealed.
const std::string marker = "MARKER-ESSAY-7Q2Z";

// One test's world: a dev server and a temp folder, with the tool's state, config and exam folders
// moved inside that folder. The journal, spool and key then sit at known paths the tests read
// directly.
struct Student {
    DevServer server;
    TempDir tmp;
    std::map<std::string, std::string> env{{"XDG_STATE_HOME", (tmp / "state").string()},
                                           {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                           {"VEYLA_TMP_EXAM_DIR", (tmp / "exam").string()}};

    // Takes the trial event's code from the admin event list, which may come as a bare array or as
    // an object with "events". If several trial events exist the last wins; if none does, the code
    // stays empty.
    Student()
    {
        std::string code;
        const auto events = server.admin("GET", "events");
        for (const auto& e : events.is_array() ? events : events.value("events", nlohmann::json::array()))
            if (e.value("trial", false))
                code = e.value("code", "");
        // Written as answer.json and passed with --event, so the exam starts from this event
        // without a login.
        nlohmann::json answer = {{"status", "success"}, {"exam", true},         {"event_type", true},       {"end", 0},
                                 {"code", code},        {"eve_name", "Trial"},  {"student_name", "Ann Lee"}, {"student_code", 1001},
                                 {"with_url", false}};
        writeFile(tmp / "answer.json", answer.dump());
        writeFile(tmp / "essay.txt", "My essay. " + marker + "\n");
    }

    static std::string tool() { return std::string(VEYLA_BINARY_DIR) + "/tools/veyla-tool/veyla-tool"; }

    // Runs the headless exam with --durable and --minutes 0 and logs to exam.log. It returns the
    // process so the test can kill it while uploads still wait.
    HelperProcess startExam()
    {
        return HelperProcess({tool(), "exam", "--server", server.baseUrl(), "--event", (tmp / "answer.json").string(), "--minutes",
                              "0", "--durable", "--files", (tmp / "essay.txt").string()},
                             env, tmp / "exam.log");
    }

    // Opens the journal again on every call. A journal that cannot be opened yet, for example
    // before the exam has created it, counts as 0, so polling loops treat it as empty.
    std::size_t journalCount()
    {
        std::string error;
        auto journal = veyla::evidence::Journal::open(tmp / "state" / "veyla" / "evidence.sqlite", error);
        return journal ? journal->totals().count : 0;
    }

    // Polls up to 600 times at 50 ms, about 30 s. It succeeds as soon as at least `count` entries
    // exist, not exactly that many.
    bool waitForJournal(std::size_t count)
    {
        for (int i = 0; i < 600; ++i) {
            if (journalCount() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // What `strings` would find: the spool and the journal (whose rows hold the small parts)
    // must hold no evidence in the clear.
    std::string spoolBytes()
    {
        // Only the state folder is scanned. The key lives under config, so its bytes never take
        // part in these searches.
        std::string all;
        for (const auto& f : fs::recursive_directory_iterator(tmp / "state"))
            if (f.is_regular_file())
                all += readFile(f.path());
        return all;
    }

    // Runs the second start with the same environment, so it finds the first run's journal, spool
    // and key. It returns the exit code and puts the captured output in `out`.
    int resend(std::string* out)
    {
        return HelperProcess::run({tool(), "evidence", "--server", server.baseUrl()}, out, env);
    }

    // Content hash -> how many times the server stored it, and hash -> the file name sent.
    std::map<std::string, int> storedHashes(std::map<std::string, std::string>* names = nullptr)
    {
        // Hashes the bytes the server stored, so two identical uploads add to one count. When two
        // file names share a hash, the later one is kept in `names`.
        std::map<std::string, int> out;
        for (const auto& u : server.uploads()) {
            const auto h = sha256Hex(readFile(u.storedPath));
            ++out[h];
            if (names)
                (*names)[h] = u.fileName;
        }
        return out;
    }
};

// SIGKILL gives the client no chance to clean up or answer. Waiting afterwards makes the test go
// on only once the process is really gone.
void killHard(HelperProcess& process)
{
    ::kill(process.pid(), SIGKILL);
    process.wait();
}

TEST(DurableEvidence, ARefusingServerAndAKilledClientLoseNothingAndTheNextStartSendsTheSameBytes)
{
    Student s;
    // Every upload is refused, so all three stay in the journal while the server still receives
    // their bytes.
    s.server.answerFailed(uploadPath);
    auto exam = s.startExam();
    // The video of the face episode, the report and the essay: each kept before it is first sent.
    ASSERT_TRUE(s.waitForJournal(3)) << readFile(s.tmp / "exam.log");
    // Checks begin only after each of the three has been attempted at least once, so each has
    // already been kept and sealed.
    ASSERT_TRUE(s.server.waitForRequests(uploadPath, 3));

    std::string spool = s.spoolBytes();
    // Nor does the temporary exam folder: the split's frames went with their composition, the video once kept.
    for (const auto& f : fs::recursive_directory_iterator(s.tmp / "exam"))
        if (f.is_regular_file())
            spool += readFile(f.path());
    // "JFIF" marks a JPEG header; finding it would mean an episode picture lies somewhere in the
    // clear.
    EXPECT_EQ(spool.find("JFIF"), std::string::npos) << "a picture";
    EXPECT_EQ(spool.find(marker), std::string::npos);
    EXPECT_EQ(spool.find("Multiple faces detected"), std::string::npos) << "the report's row";
    // "ftyp" is the MP4 file-type box near the start of a video.
    EXPECT_EQ(spool.find("ftyp"), std::string::npos) << "the video's header";
    struct stat st {};
    // The key must be readable and writable by its owner only (mode 0600).
    ASSERT_EQ(::stat((s.tmp / "config" / "veyla" / "evidence.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    killHard(exam);

    // What the refusing server was sent is what it would have stored: the reference bytes.
    std::map<std::string, std::string> names;
    const auto refused = s.storedHashes(&names);
    std::set<std::string> expected;
    for (const auto& [hash, count] : refused)
        expected.insert(hash);
    // Exactly three distinct contents were attempted. One of them equals the essay's plain bytes,
    // so the sealed copy goes out byte for byte as the original.
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_TRUE(expected.count(sha256Hex(readFile(s.tmp / "essay.txt"))));

    s.server.clearFaults();
    // Clears the recorded uploads, so the later counts cover only what the second start delivers,
    // not the refused copies.
    s.server.reset();
    std::string out;
    ASSERT_EQ(s.resend(&out), 0) << out;
    EXPECT_NE(out.find("Evidence of an earlier exam is still being sent"), std::string::npos) << out;
    EXPECT_NE(out.find("Everything has been sent."), std::string::npos) << out;
    std::map<std::string, int> delivered = s.storedHashes();
    for (const auto& hash : expected)
        EXPECT_EQ(delivered[hash], 1) << names[hash] << " delivered byte-identical, once";
    EXPECT_EQ(delivered.size(), expected.size());
    EXPECT_EQ(s.journalCount(), 0u);
    // Once everything is accepted, both the journal rows and their spool files are gone.
    EXPECT_TRUE(fs::is_empty(s.tmp / "state" / "veyla" / "spool"));
}

TEST(DurableEvidence, AKillAfterTheServerStoredAnUploadButBeforeItsAnswerGivesAtMostOneDuplicate)
{
    Student s;
    // The server stores the first upload, then holds its answer back: the client dies in between.
    // The other two are answered and leave the journal.
    s.server.delayAnswers(60, uploadPath, 1);
    const auto essay = sha256Hex(readFile(s.tmp / "essay.txt")); // the exam encrypts it once accepted
    auto exam = s.startExam();
    ASSERT_TRUE(s.server.waitForRequests(uploadPath, 3));
    // Polls for up to 400 × 50 ms, about 20 s, until exactly one entry is left: the one whose
    // answer is still delayed.
    for (int i = 0; i < 400 && s.journalCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(s.journalCount(), 1u) << readFile(s.tmp / "exam.log");
    killHard(exam);
    const auto before = s.storedHashes();
    ASSERT_EQ(before.size(), 3u);

    // There is no reset here, so `after` adds the second start's uploads to the three the server
    // already stored.
    s.server.clearFaults();
    std::string out;
    ASSERT_EQ(s.resend(&out), 0) << out;
    const auto after = s.storedHashes();
    EXPECT_EQ(after.size(), 3u) << "the video, the report and the essay";
    int duplicates = 0;
    for (const auto& [hash, count] : after)
        duplicates += count - 1;
    EXPECT_EQ(duplicates, 1) << "only the upload the server had when the client died comes twice\n" << out;
    // map::count returns 0 or 1 here, so this checks that the essay's plain bytes are among the
    // stored contents.
    EXPECT_EQ(after.count(essay), 1u);
    EXPECT_EQ(s.journalCount(), 0u);
}

TEST(DurableEvidence, AKillWhileASplitIsComposedLeavesItsFramesSealedAndTheNextStartComposesAndSendsIt)
{
    Student s;
    s.server.answerFailed(uploadPath);
    auto exam = s.startExam();
    // The face episode's frames are kept the moment ffmpeg starts on them; the video is not yet.
    auto kinds = [&] {
        std::string error;
        std::multiset<std::string> out;
        if (auto journal = veyla::evidence::Journal::open(s.tmp / "state" / "veyla" / "evidence.sqlite", error))
            for (const auto& e : journal->entries())
                out.insert(e.kind);
        return out;
    };
    std::multiset<std::string> atKill;
    // Polls every 5 ms, up to 2000 times (about 10 s), to kill inside the short window after the
    // frames are kept but before the video is.
    for (int i = 0; i < 2000 && !kinds().count("frames"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    killHard(exam);
    // Read after the kill, so it shows the journal exactly as the dead client left it.
    atKill = kinds();
    ASSERT_EQ(atKill.count("frames"), 1u) << readFile(s.tmp / "exam.log");
    EXPECT_EQ(atKill.count("video"), 0u) << "killed while the split was still being composed";
    // The kept frames are JPEG pictures; no JFIF header may show in the state folder.
    EXPECT_EQ(s.spoolBytes().find("JFIF"), std::string::npos) << "the frames wait sealed";

    s.server.clearFaults();
    s.server.reset();
    std::string out;
    ASSERT_EQ(s.resend(&out), 0) << out;
    std::vector<std::string> videos;
    for (const auto& u : s.server.uploads())
        if (u.fileName.ends_with(".mp4"))
            videos.push_back(readFile(u.storedPath));
    ASSERT_EQ(videos.size(), 1u) << out;
    // An MP4 begins with a 4-byte box size followed by "ftyp", so bytes 4–7 show the second start
    // really composed the video.
    EXPECT_EQ(videos.front().substr(4, 4), "ftyp") << "a composed video";
    EXPECT_EQ(s.journalCount(), 0u) << out;
    EXPECT_TRUE(fs::is_empty(s.tmp / "state" / "veyla" / "spool"));
    // The compose folder may be missing or empty, but it may not hold a frame or a video once the
    // second start ends.
    EXPECT_FALSE(fs::exists(s.tmp / "state" / "veyla" / "compose") && !fs::is_empty(s.tmp / "state" / "veyla" / "compose"))
        << "no frame or video stays in the clear";
}

TEST(DurableEvidence, ASecondStartWithNothingLeftSaysSo)
{
    // A fresh temp folder with no earlier run, so the journal is empty from the start.
    Student s;
    std::string out;
    ASSERT_EQ(s.resend(&out), 0) << out;
    EXPECT_NE(out.find("No evidence of an earlier exam waits."), std::string::npos) << out;
}

} // namespace
