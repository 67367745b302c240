/*
 * Registers the encrypt and decrypt commands, and both go through crypt. It takes one positional
 * file and the --code option, calls the client's Cryptography file routine in the chosen direction
 * and prints the written path as JSON. A usage error exits 2, and an AppError thrown by the
 * routine exits 1.
 */
#include "Command.h"

#include "model/AppError.h"
#include "model/JsonReaders.h"
#include "storage/Cryptography.h"

#include <iostream>

namespace {

using veyla::tool::Args;

// Both directions share the argument handling: one file and the event code.
int crypt(const Args& args, bool encrypting)
{
    const auto code = veyla::tool::option(args, "--code");
    // --code is listed as taking a value, so its value is not counted as the file: "encrypt a.txt
    // --code X" leaves exactly one file.
    const auto files = veyla::tool::positional(args, {"--code"});
    if (!code || files.size() != 1) {
        std::cerr << (encrypting ? "usage: veyla-tool encrypt FILE --code C" : "usage: veyla-tool decrypt FILE.aes --code C")
                  << std::endl;
        return 2;
    }
    try {
        // The two directions call differently named routines, but both return a path, and that
        // path is what gets printed.
        const auto written = encrypting ? veyla::Cryptography::encryptFileOrThrow(files[0], *code)
                                        : veyla::Cryptography::decryptFile(files[0], *code);
        std::cout << veyla::Json{{"file", written.string()}}.dump(2) << std::endl;
        return 0;
    } catch (const veyla::AppError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

veyla::tool::Registration encryptCommand(
    "encrypt", {"encrypt FILE --code C  - encrypt FILE to FILE.aes as the client does (the plain file is removed)",
                [](const Args& a) -> int { return crypt(a, true); }});
veyla::tool::Registration decryptCommand(
    "decrypt", {"decrypt FILE.aes --code C  - write FILE beside FILE.aes, decrypted with the event code",
                [](const Args& a) -> int { return crypt(a, false); }});

} // namespace
