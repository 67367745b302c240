#pragma once

// A spool in a TempDir, with its log, disk-full warnings, a disk that fills up and a hook on
// the sealing thread in the test's hand.
#include "evidence/EvidenceSpool.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace veyla::evidence {

inline const std::string spoolTestServer = "http://127.0.0.1:8000/";

struct SpoolFixture {
    test::TempDir dir;
    std::vector<std::string> logs;
    int diskFullWarnings = 0;
    std::optional<std::uint64_t> room; // bytes left on the pretended disk
    std::function<void()> beforeWrite;  // runs on the thread that seals

    std::unique_ptr<EvidenceSpool> open(platform::MainLoop* loop = nullptr)
    {
        EvidenceSpool::Options o;
        o.loop = loop;
        o.journalFile = dir / "state" / "evidence.sqlite";
        o.spoolFolder = dir / "state" / "spool";
        o.keyFile = dir / "config" / "evidence.key";
        o.serverAddress = spoolTestServer;
        o.log = [this](std::string_view line) { logs.emplace_back(line); };
        o.diskFull = [this] { ++diskFullWarnings; };
        o.room = [this](std::size_t bytes) {
            if (beforeWrite)
                beforeWrite();
            if (!room)
                return true;
            if (bytes > *room)
                return false;
            *room -= bytes;
            return true;
        };
        std::string error;
        auto spool = EvidenceSpool::open(o, error);
        EXPECT_TRUE(spool) << error;
        return spool;
    }

    // A picture upload as the evidence queue makes it.
    HTTPRequest picture(const std::string& name, const std::string& bytes)
    {
        test::writeFile(dir / name, bytes);
        return HTTPRequest::make(spoolTestServer, "external_notifications/faces/", "POST",
                                 HTTPBody(HTTPBody::File::fromURL("image", name, dir / name), {{"code", "E1"}, {"stat", "x"}}),
                                 "agent");
    }

    // The spool and the journal (its rows hold the small parts).
    std::string spoolText()
    {
        std::string all;
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir / "state"))
            if (f.is_regular_file())
                all += test::readFile(f.path());
        return all;
    }
};

} // namespace veyla::evidence
