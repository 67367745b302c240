/*
 * Covers the path rules of the storage layer. safePathComponent turns any text into a single
 * file-name component. GlobalConstants derives and creates the client's folders from a Roots
 * triple of temporary-exam, home and documents paths. LocalStore keeps a few keyed strings in a
 * JSON file. rootsIn builds that triple inside a TempDir so no test touches the real home folder,
 * and ScopedEnv sets or clears environment variables within a block. Several tests feed outside
 * names through these helpers and use parent_path to check that the result still sits directly
 * under its root.
 */
#include "storage/GlobalConstants.h"
#include "storage/LocalStore.h"
#include "storage/SafePathComponent.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

using test::ScopedEnv;

GlobalConstants::Roots rootsIn(const test::TempDir& dir)
{
    // Order is temporary exam root, home, documents. The later expectations rely on it: event
    // folders sit under the first, home event folders under the second, and the log folder under
    // the third.
    return {dir / "tmp" / "Veyla Exam", dir / "home", dir / "home" / "Documents"};
}

} // namespace

TEST(SafePathComponent, OrdinaryNamesStayByteIdentical)
{
    // Spaces, non-ASCII bytes, dots that do not make up the whole name, and surrounding spaces all
    // pass through unchanged.
    for (const std::string name : {"Math Final 2026", "Prüfung Ä-Ö_ü (1)", "a.b.c", "...x", "x..", " padded "})
        EXPECT_EQ(safePathComponent(name), name);
}

TEST(SafePathComponent, HostileTextBecomesOneHarmlessComponent)
{
    const std::string longName = std::string(250, 'a') + "ééééé"; // 260 bytes, multi-byte at the cut
    // Each slash, NUL, control byte or DEL becomes one underscore. The empty name and the all-dot
    // names, which would mean the folder itself or its parent, become underscores one longer than
    // their length, so "" gives one, "." two and ".." three, and none collide.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "_"},
        {".", "__"},
        {"..", "___"},
        {"../../etc", ".._.._etc"},
        {"/etc/passwd", "_etc_passwd"},
        {std::string("a\0b", 3), "a_b"},
        {"line\nbreak\t\x7f", "line_break__"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safePathComponent(c.in), c.out) << c.in;

    const auto cut = safePathComponent(longName);
    // The result stays within 255 bytes and is cut on a character boundary. 250 'a' bytes plus two
    // 2-byte letters end at 254, and a third letter would reach 256.
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut, longName.substr(0, 254)); // the last whole "é" ends at byte 254
    // Joining any of the cleaned names to a folder must keep that folder as the parent, so no name
    // can climb out of it or replace it.
    for (const auto& c : cases) {
        const fs::path joined = fs::path("/root/folder") / safePathComponent(c.in);
        EXPECT_EQ(joined.parent_path(), "/root/folder") << c.in;
    }
}

TEST(GlobalConstants, FoldersAreMadeOnEveryCallUnderTheirRoots)
{
    test::TempDir dir;
    GlobalConstants constants(rootsIn(dir));
    // workingFolder both returns its path and creates it, so callers need not create the folder
    // first.
    const auto recordings = constants.workingFolder("Final", GlobalConstants::Working::recordings);
    EXPECT_EQ(recordings, dir / "tmp" / "Veyla Exam" / "Final" / "recordings");
    EXPECT_TRUE(fs::is_directory(recordings));
    EXPECT_EQ(constants.answerRecordingsFolder("Final"), dir / "tmp" / "Veyla Exam" / "Final" / "recordingsAnswers");
    EXPECT_EQ(constants.homeEventFolder("Final"), dir / "home" / "Veyla Exam" / "Final");
    EXPECT_EQ(constants.logFolder(), dir / "home" / "Documents" / "Veyla-Logs");

    // After the whole tmp tree is deleted, the next call rebuilds the chain. The same holds for
    // each of the four working kinds.
    fs::remove_all(dir / "tmp");
    EXPECT_TRUE(fs::is_directory(constants.workingFolder("Final", GlobalConstants::Working::mobile)));
    for (auto folder : {GlobalConstants::Working::mobile, GlobalConstants::Working::recordings,
                        GlobalConstants::Working::monitor, GlobalConstants::Working::temp})
        EXPECT_TRUE(fs::is_directory(constants.workingFolder("Final", folder)));
}

TEST(GlobalConstants, EventNamesFromOutsideStayInsideTheClientFolders)
{
    test::TempDir dir;
    GlobalConstants constants(rootsIn(dir));
    // Each hostile event name must become one child of the exam root, in both the temporary and
    // the home tree.
    for (const std::string name : {"../../escape", "..", "a/../../b", "/abs"}) {
        const auto event = constants.eventFolder(name);
        EXPECT_EQ(event.parent_path(), dir / "tmp" / "Veyla Exam") << name;
        EXPECT_EQ(constants.homeEventFolder(name).parent_path(), dir / "home" / "Veyla Exam") << name;
    }
    // Nothing may appear at the places that the ../ sequences aim at.
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST(GlobalConstants, DocumentsFolderFollowsUserDirs)
{
    const fs::path home = "/home/ada";
    const struct {
        std::string text;
        std::optional<fs::path> documents;
    } cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs\"", fs::path("/data/docs")},
        {"  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"  ", home / "My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"", home},
        {"XDG_DOCUMENTS_DIR=\"relative/path\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobalConstants::documentsFromUserDirs(c.text, home), c.documents) << c.text;
}

TEST(GlobalConstants, SystemRootsComeFromTheEnvironment)
{
    test::TempDir dir;
    fs::create_directories(dir / "config");
    test::writeFile(dir / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    {
        ScopedEnv home("HOME", (dir / "home").string());
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
        ScopedEnv tmp("VEYLA_TMP_EXAM_DIR", std::nullopt);
        // With VEYLA_TMP_EXAM_DIR cleared, systemRoots picks the exam root itself. Its mode must
        // be exactly owner read, write and execute, and a second call must return the same path.
        const auto roots = GlobalConstants::systemRoots();
        EXPECT_EQ(roots.home, dir / "home");
        EXPECT_EQ(roots.documents, dir / "home" / "Papers");
        // The user's private folder (see TheTemporaryExamFolderIsThisUsersAlone), chosen once per run.
        EXPECT_EQ(roots.temporaryExam.filename().string().rfind("Veyla Exam", 0), 0u) << roots.temporaryExam;
        EXPECT_EQ(fs::status(roots.temporaryExam).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(GlobalConstants::systemRoots().temporaryExam, roots.temporaryExam);
    }
    {
        ScopedEnv home("HOME", (dir / "home").string());
        // XDG_CONFIG_HOME points at a folder that does not exist, so no user-dirs file is read and
        // documents falls back to Documents under home. An explicit VEYLA_TMP_EXAM_DIR is used as
        // the exam root unchanged.
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "none").string());
        ScopedEnv tmp("VEYLA_TMP_EXAM_DIR", (dir / "exam").string());
        const auto roots = GlobalConstants::systemRoots();
        EXPECT_EQ(roots.documents, dir / "home" / "Documents");
        EXPECT_EQ(roots.temporaryExam, dir / "exam");
    }
}

TEST(GlobalConstants, FixedListsAndDocumentTime)
{
    EXPECT_EQ(GlobalConstants::pageResourceExtensions().size(), 9u);
    // The extension check ignores case and rejects the empty string.
    EXPECT_TRUE(GlobalConstants::isViewableExtension("PDF"));
    EXPECT_TRUE(GlobalConstants::isViewableExtension("php4"));
    EXPECT_FALSE(GlobalConstants::isViewableExtension("docx"));
    EXPECT_FALSE(GlobalConstants::isViewableExtension(""));

    test::TempDir dir;
    GlobalConstants constants(rootsIn(dir));
    // documentOpenedAt starts empty, holds the value given, and is cleared again by nullopt.
    EXPECT_FALSE(constants.documentOpenedAt());
    const auto when = std::chrono::system_clock::now();
    constants.setDocumentOpenedAt(when);
    EXPECT_EQ(constants.documentOpenedAt(), when);
    constants.setDocumentOpenedAt(std::nullopt);
    EXPECT_FALSE(constants.documentOpenedAt());
}

TEST(LocalStore, ValuesSurviveANewStoreAndAbsentValuesRemoveKeys)
{
    test::TempDir dir;
    {
        LocalStore store(dir / "veyla");
        // Each set writes the file at once, so a fresh store on the same folder reads the values
        // back. Keys appear in the file as dotted names.
        EXPECT_TRUE(store.set("EVT-42", LocalStore::Key::eventCode));
        EXPECT_TRUE(store.set("Ada Lovelace", LocalStore::Key::eventUserName));
    }
    LocalStore store(dir / "veyla");
    EXPECT_EQ(store.value(LocalStore::Key::eventCode), "EVT-42");
    EXPECT_EQ(store.value(LocalStore::Key::eventUserName), "Ada Lovelace");
    const auto text = test::readFile(store.file());
    EXPECT_NE(text.find("\"event.code\""), std::string::npos);
    EXPECT_NE(text.find("\"event.user.name\""), std::string::npos);

    // Setting nullopt removes only that key; the other value survives in a reread store.
    EXPECT_TRUE(store.set(std::nullopt, LocalStore::Key::eventCode));
    EXPECT_FALSE(LocalStore(dir / "veyla").value(LocalStore::Key::eventCode));
    EXPECT_EQ(LocalStore(dir / "veyla").value(LocalStore::Key::eventUserName), "Ada Lovelace");
    // Only the store's file: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "veyla"), fs::directory_iterator()), 1);
}

TEST(LocalStore, DamagedOrUnwritableFileLosesNothingElse)
{
    test::TempDir dir;
    fs::create_directories(dir / "veyla");
    test::writeFile(dir / "veyla" / "defaults.json", "{not json");
    LocalStore store(dir / "veyla");
    // A file that is not valid JSON reads as empty rather than failing. set still succeeds over
    // it, even for a value holding a byte that is not valid UTF-8.
    EXPECT_FALSE(store.value(LocalStore::Key::eventCode));
    EXPECT_TRUE(store.set(std::string("bad \xff byte"), LocalStore::Key::eventUserName));
    EXPECT_TRUE(store.value(LocalStore::Key::eventUserName).has_value());

    // A folder where the store's folder should be: the write fails and says so.
    test::writeFile(dir / "blocked", "x");
    // The store's folder path runs through a regular file here, so set must return false.
    EXPECT_FALSE(LocalStore(dir / "blocked").set("x", LocalStore::Key::eventCode));
}

// The temporary exam folder holds evidence before it is sealed: nobody else may read it, nor
// slip a folder or a link of their own in under its name.
TEST(GlobalConstants, TheTemporaryExamFolderIsThisUsersAlone)
{
    test::TempDir dir;
    const unsigned uid = ::getuid();
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    // The user id is part of the folder name, so two users of one temporary folder get different
    // folders.
    const std::string own = "Veyla Exam-" + std::to_string(uid);

    fs::create_directories(dir / "tmp");
    EXPECT_EQ(GlobalConstants::privateTemporaryRoot(dir / "tmp", uid), dir / "tmp" / own);
    EXPECT_EQ(mode(dir / "tmp" / own), fs::perms::owner_all);
    // Left readable to all by an earlier run: narrowed.
    fs::permissions(dir / "tmp" / own, fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(GlobalConstants::privateTemporaryRoot(dir / "tmp", uid), dir / "tmp" / own);
    EXPECT_EQ(mode(dir / "tmp" / own), fs::perms::owner_all);

    // A link planted under the name is never followed: a fresh folder of our own instead.
    fs::remove(dir / "tmp" / own);
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "tmp" / own);
    const auto fresh = GlobalConstants::privateTemporaryRoot(dir / "tmp", uid);
    EXPECT_EQ(fresh.parent_path(), dir / "tmp");
    // Only the prefix is fixed, own followed by a dash; the rest of the fresh name is left to the
    // implementation.
    EXPECT_EQ(fresh.filename().string().rfind(own + "-", 0), 0u) << fresh;
    EXPECT_FALSE(fs::is_symlink(fresh));
    EXPECT_EQ(mode(fresh), fs::perms::owner_all);

    // Made again after housekeeping removed it, the folder is private again.
    GlobalConstants constants(rootsIn(dir));
    // These roots point straight at tmp/Veyla Exam, and that folder is left open to all.
    // workingFolder is expected to narrow its mode to owner-only while it creates the subfolders.
    fs::create_directories(dir / "tmp" / "Veyla Exam");
    fs::permissions(dir / "tmp" / "Veyla Exam", fs::perms::all, fs::perm_options::replace);
    constants.workingFolder("Final", GlobalConstants::Working::recordings);
    EXPECT_EQ(mode(dir / "tmp" / "Veyla Exam"), fs::perms::owner_all);
}

TEST(LocalStore, DefaultRootFollowsXdgConfigHome)
{
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
        // With XDG_CONFIG_HOME set, the store root is veyla inside it. Otherwise the root is
        // .config/veyla under HOME.
        EXPECT_EQ(LocalStore::defaultRoot(), fs::path("/srv/config/veyla"));
    }
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(LocalStore::defaultRoot(), fs::path("/home/ada/.config/veyla"));
}
