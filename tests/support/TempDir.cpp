/*
 * Test helpers for a scratch folder that exists as long as its TempDir object, and for reading or
 * writing a whole file as raw bytes.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veyla::test {

TempDir::TempDir()
{
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a mutable string whose
    // buffer is handed over.
    std::string pattern = (std::filesystem::temp_directory_path() / "veyla-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload means a failed removal is ignored rather than thrown out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    // Missing parent folders are made first, so a test can write a deep path in one call.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace veyla::test
