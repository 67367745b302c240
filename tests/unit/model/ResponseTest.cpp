/*
 * Tests Response, the exam session model, using small fakes for the face finder and for the exam
 * that reset() must reach. eventFrom adds fixed status, end and event_type members to the given
 * ones and the result is installed directly in _event. The cases cover proctoring flags read from
 * the event, the text a phone reads when pairing, and report file names built from typed text.
 * They also cover names taken from user files, the face image derived from a profile picture,
 * reset(), and Info read from broker messages.
 */
#include "model/Info.h"
#include "model/Response.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

using Event = Response::Event;

// These three keys are always overwritten; every other member passed in is kept.
std::shared_ptr<Event> eventFrom(Json members)
{
    members["status"] = "success";
    members["end"] = 0;
    members["event_type"] = true;
    return std::make_shared<Event>(members);
}

// facesIn returns whatever faces holds, or throws when fail is set, so tests can drive the found,
// none found and failing paths.
class FakeFaces : public FaceFinder {
public:
    std::vector<Image> faces;
    bool fail = false;
    std::vector<Image> facesIn(const Image&) override
    {
        if (fail)
            throw std::runtime_error("unreadable");
        return faces;
    }
};

// Counts reset() calls so the session's reset can be seen to reach the exam exactly once.
class FakeExam : public ExamResettable {
public:
    int resets = 0;
    void reset() override { ++resets; }
};

TEST(Response, ProctoringModes)
{
    struct Row { Json members; bool active; bool browserOnly; };
    // An empty event proctors in browser-only mode, and proctor_method_int 0 or proctor_only turn
    // proctoring off. An office file flag, even given as the text "true", or a non-empty allowed_p
    // list ends browser-only mode. A list holding only an empty entry does not end it.
    const std::vector<Row> rows{
        {Json::object(), true, true},
        {{{"proctor_method_int", 0}}, false, false},
        {{{"proctor_only", true}}, false, false},
        {{{"word_file", true}}, true, false},
        {{{"excel_file", "true"}}, true, false},
        {{{"allowed_p", "['zoom']"}}, true, false},
        {{{"allowed_p", "['']"}}, true, true},
    };
    Response session;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.members.dump());
        session._event = eventFrom(row.members);
        EXPECT_EQ(session.proctoringActive(), row.active);
        EXPECT_EQ(session.browserOnly(), row.browserOnly);
    }
    // With no event, proctoringActive throws logic_error instead of returning a default.
    session._event.reset();
    EXPECT_THROW(session.proctoringActive(), std::logic_error);
}

TEST(Response, PairingTextAndReportFileName)
{
    Response session;
    session._event = eventFrom({{"student_code", "0042"}, {"code", "EV-7"}, {"recording_type", "1"},
                                {"eve_name", "Math: Final #2"}});
    session.event().studentName = "Ana María";
    session.eventType = 3;
    // Fields in order: a fixed prefix, the student code 0042 read as 42, the event code, the typed
    // name, recording_type and eventType, joined by @#@.
    EXPECT_EQ(session.pairingText(), "Veyla@#@42@#@EV-7@#@Ana María@#@1@#@3");
    // A typed name holding the separator must not move the recording type the phone reads.
    for (const std::string name : {"A@#@B", "A@#", "@#@#@", "A@#@@#@B"}) {
        session.event().studentName = name;
        const std::string text = session.pairingText();
        std::vector<std::string> fields;
        // Splits at each @#@ and steps past its three characters; the last field runs to the end
        // of the text.
        for (std::size_t from = 0;;) {
            const auto at = text.find("@#@", from);
            fields.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos)
                break;
            from = at + 3;
        }
        ASSERT_EQ(fields.size(), 6u) << text;
        EXPECT_EQ(fields[4], "1") << text;
    }
    session.event().studentName = "Ana María";

    struct Row { std::string name; std::string eventName; std::string code; std::string expected; };
    // The name is built as Exam_name_event_code.ext. Colons, spaces, hyphens, slashes, ?, \, *, <,
    // >, |, @, &, NUL, newline, tab and 0x7f each become an underscore, so ": " yields two. Dots
    // and letters beyond ASCII stay, and the text %20 collapses into a single underscore.
    const std::vector<Row> rows{
        {"Ana María", "Math: Final #2", "EV-7", "Exam_Ana_María_Math__Final__2_EV_7.csv"},
        {"a%20b/c?d\\e*f>g<h|i", "x@y&z", "q", "Exam_a_b_c_d_e_f_g_h_i_x_y_z_q.csv"},
        {"../../etc", "..", "..", "Exam_.._.._etc_.._...csv"},
        {std::string("nul\0cut\n", 8), "tab\there", "\x7f", "Exam_nul_cut__tab_here__.csv"},
    };
    for (const auto& row : rows) {
        session.event().studentName = row.name;
        session.event().eventName = row.eventName;
        session.event().eventCode = row.code;
        EXPECT_EQ(session.reportFileName("csv"), row.expected);
    }

    // 200 copies of a two-byte character make 400 bytes of name. The result is cut to at most 255
    // bytes but stays above 250, and it still starts and ends with whole characters around the
    // prefix and ".csv".
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "é";
    session.event().studentName = longName;
    const std::string name = session.reportFileName("csv");
    EXPECT_LE(name.size(), 255u);
    EXPECT_GT(name.size(), 250u);
    EXPECT_EQ(name.substr(0, 7), "Exam_\xc3\xa9");
    EXPECT_EQ(name.substr(name.size() - 6), "\xc3\xa9.csv");
}

TEST(Response, UserFilesGiveExtensionsAndDocumentNames)
{
    Response session;
    for (const char* path : {"/home/s/Documents/Essay.final.docx", "/tmp/Veyla Exam/scan 1.pdf", "/tmp/notes", "/tmp/.pdf"})
        session.userFiles.push_back(Url::file(path));
    // A double extension keeps only its last part, while "notes" and ".pdf" have none.
    EXPECT_EQ(session.userFileExtensions(), (std::vector<std::string>{"docx", "pdf", "", ""}));
    session.userDocuments = {"stale"};
    // refreshDocumentNames replaces the stale list and does not append to it. Names stop at the
    // first dot, and the file ".pdf" adds no entry, so four files give three names.
    session.refreshDocumentNames();
    EXPECT_EQ(session.userDocuments, (std::vector<std::string>{"Essay", "scan 1", "notes"}));
}

TEST(Response, ProfileImageDerivesTheFaceImage)
{
    FakeFaces faces;
    Response session(&faces);
    const Image picture(40, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    const Image first(10, 10, CV_8UC3, cv::Scalar(9, 9, 9));
    // Two faces are found and faceImage takes the first one's size.
    faces.faces = {first, Image(5, 5, CV_8UC3)};
    session.setProfileImage(picture);
    ASSERT_TRUE(session.faceImage);
    EXPECT_EQ(session.faceImage->size(), first.size());
    EXPECT_EQ(session.profileImage()->size(), picture.size());

    // No face found clears faceImage.
    faces.faces.clear();
    session.setProfileImage(picture);
    EXPECT_FALSE(session.faceImage);

    // A face is set first so that the clearing on a finder failure can be seen.
    faces.faces = {first};
    session.setProfileImage(picture);
    // A throwing finder also clears faceImage, and the exception does not leave setProfileImage.
    faces.fail = true;
    session.setProfileImage(picture);
    EXPECT_FALSE(session.faceImage);
    faces.fail = false;
    // nullopt clears both the profile and the face image.
    session.setProfileImage(std::nullopt);
    EXPECT_FALSE(session.faceImage);
    EXPECT_FALSE(session.profileImage());
}

TEST(Response, ResetClearsTheSessionButKeepsUserFiles)
{
    FakeExam exam;
    // A null face finder is passed, since only the exam is needed for reset.
    Response session(nullptr, &exam);
    session.eventType = 3;
    session._event = eventFrom({});
    session.isInvited = true;
    session.userFiles = {Url::file("/tmp/a.pdf")};
    session.userDocuments = {"a"};
    session.studentFaceAndIDURL = Url::file("/tmp/faceid.jpg");
    session.studentEnteredId = "123";
    session.faceIDImage = Image(2, 2, CV_8UC3);
    session.faceImage = Image(2, 2, CV_8UC3);
    session.faceCount = 2;

    // reset() puts eventType back to 1 and drops the event, the invitation, the face and ID fields
    // and the document names. It keeps userFiles and resets the exam once.
    session.reset();
    EXPECT_EQ(session.eventType, 1);
    EXPECT_FALSE(session.hasEvent());
    EXPECT_FALSE(session.isInvited);
    EXPECT_EQ(session.userFiles.size(), 1u);
    EXPECT_TRUE(session.userDocuments.empty());
    EXPECT_FALSE(session.studentFaceAndIDURL);
    EXPECT_FALSE(session.studentEnteredId);
    EXPECT_FALSE(session.faceIDImage);
    EXPECT_FALSE(session.faceImage);
    EXPECT_EQ(exam.resets, 1);
}

TEST(Info, ReadsBrokerMessages)
{
    // "type" is read into topic, and toJson writes the same three keys back.
    Info info(Json{{"user", "s1"}, {"type", "chat"}, {"value", {{"text", "hi"}}}});
    EXPECT_EQ(info.user, "s1");
    EXPECT_EQ(info.topic, "chat");
    EXPECT_EQ(info.value, (Json{{"text", "hi"}}));
    EXPECT_EQ(info.toJson(), (Json{{"user", "s1"}, {"type", "chat"}, {"value", {{"text", "hi"}}}}));

    // A user of the wrong type, a null type, an array and a plain string all read as empty user
    // and topic with a null value, without throwing.
    for (const Json& odd : {Json{{"user", 5}, {"type", nullptr}}, Json::array({"user"}), Json("x")}) {
        Info read(odd);
        EXPECT_EQ(read.user, "");
        EXPECT_EQ(read.topic, "");
        EXPECT_TRUE(read.value.is_null());
    }
}

} // namespace
