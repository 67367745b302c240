/*
 * Implements the spool format declared in the header. Sealer writes it, Reader checks and reads
 * it, and gcm does every AES-256-GCM step for both. Sealer writes the header, gathers plain bytes
 * into pieces of chunkSize, and encrypts each piece with a nonce and associated data derived from
 * the header and the chunk index. It writes each piece through AtomicFile after asking the
 * RoomCheck. sealFile and sealData only feed a Sealer, and verify and unsealFile only drive a
 * Reader to the end, while sealRecord and openRecord use gcm alone with their own random nonce in
 * front.
 */
#include "evidence/SpoolCipher.h"

#include "storage/AtomicFile.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace veyla::evidence::SpoolCipher {

namespace {

// These are the first 8 header bytes; Reader::open refuses a file that does not start with them.
constexpr char magic[8] = {'V', 'E', 'Y', 'L', 'S', 'P', 'L', '1'};
constexpr std::size_t nonceSize = 12;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Writes the low `bytes` bytes of v, most significant first: putBE(out, 65536, 4) gives 00 01 00
// 00, and any higher bytes of v are dropped.
void putBE(unsigned char* out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

std::uint64_t getBE(const unsigned char* in, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | in[i];
    return v;
}

// Rounds up, so 65536 plain bytes give 1 chunk and 65537 give 2. An empty plain text still gets
// one empty chunk, so every sealed file ends in at least one tag marked last.
std::uint64_t chunkCount(std::uint64_t plainSize)
{
    return plainSize == 0 ? 1 : (plainSize + chunkSize - 1) / chunkSize;
}

// The random nonce sits in header bytes 20 to 31. Its last 8 bytes are read as a big-endian
// counter and the index is added, wrapping modulo 2^64. Chunk 0 therefore uses the header nonce
// unchanged, and chunk 3 adds 3. Sealer and Reader both derive nonces here, so they always agree.
void chunkNonce(const unsigned char* header, std::uint64_t index, unsigned char* nonce)
{
    std::memcpy(nonce, header + 20, nonceSize);
    std::uint64_t tail = getBE(nonce + 4, 8) + index;
    putBE(nonce + 4, tail, 8);
}

// Builds 41 bytes: the 32-byte header, the index as 8 big-endian bytes, and one byte that is 1
// only for the last chunk. Editing the header, moving a chunk or presenting a middle chunk as the
// last therefore fails its tag.
void chunkAad(const unsigned char* header, std::uint64_t index, bool last, unsigned char* aad)
{
    std::memcpy(aad, header, headerSize);
    putBE(aad + headerSize, index, 8);
    aad[headerSize + 8] = last ? 1 : 0;
}
constexpr std::size_t aadSize = headerSize + 9;

// Encrypts or decrypts one piece with AES-256-GCM; the tag is written (encrypt) or checked.
bool gcm(bool encrypt, const SpoolKeyBytes& key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLength,
         const unsigned char* in, std::size_t length, unsigned char* out, unsigned char* tag)
{
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The cipher is chosen without a key first, then the nonce length is set to 12, and only then
    // are the key and nonce given, because the length must be known before the nonce is set.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize), nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return false;
    int n = 0;
    if (encrypt) {
        if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLength)) != 1)
            return false;
        // An empty chunk skips the data step; its tag still covers the associated data.
        if (length > 0 && EVP_EncryptUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) != 1)
            return false;
        if (EVP_EncryptFinal_ex(ctx.get(), out + length, &n) != 1)
            return false;
        return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag) == 1;
    }
    // Plain bytes reach `out` before the tag is checked at Final, so on false every caller
    // discards `out`.
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLength)) != 1)
        return false;
    if (length > 0 && EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) != 1)
        return false;
    // The expected tag is set before Final, which returns other than 1 when it does not match.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tag) != 1)
        return false;
    return EVP_DecryptFinal_ex(ctx.get(), out + length, &n) == 1;
}

// Feeds the plain bytes piece by piece into a sealed file.
class Sealer {
public:
    // The header is written at once. Once error_ is set, every later put, add and flush does
    // nothing. `room` is held by reference, so it must outlive the Sealer, as it does in sealFile
    // and sealData.
    Sealer(const SpoolKeyBytes& key, const std::filesystem::path& target, std::uint64_t plainSize, const RoomCheck& room)
        : key_(key), file_(target), room_(room), plainSize_(plainSize), chunks_(chunkCount(plainSize))
    {
        std::memcpy(header_, magic, 8);
        putBE(header_ + 8, chunkSize, 4);
        putBE(header_ + 12, plainSize, 8);
        if (RAND_bytes(header_ + 20, static_cast<int>(nonceSize)) != 1)
            error_ = std::make_error_code(std::errc::io_error);
        put(reinterpret_cast<const char*>(header_), headerSize);
    }

    void add(const char* data, std::size_t length)
    {
        // Fills pending_ up to one chunk. A full chunk is encrypted here only while more plain
        // bytes are still due, so the final chunk, even a full one, waits for finish to get the
        // last flag. With plainSize 131072, chunk 0 is flushed here and chunk 1 in finish.
        while (!error_ && length > 0) {
            const std::size_t take = std::min<std::size_t>(length, chunkSize - pending_.size());
            pending_.append(data, take);
            data += take;
            length -= take;
            fed_ += take;
            if (pending_.size() == chunkSize && fed_ < plainSize_)
                flush(false);
        }
    }

    // Refuses when the bytes fed differ from the header's size, and seals what is pending as the
    // last chunk, which is empty for an empty source. It then checks that exactly chunkCount
    // chunks went out; commit is reached only with no error.
    std::error_code finish()
    {
        if (!error_ && fed_ != plainSize_)
            error_ = std::make_error_code(std::errc::io_error); // the source changed size under us
        if (!error_)
            flush(true);
        if (!error_ && index_ != chunks_)
            error_ = std::make_error_code(std::errc::io_error);
        if (error_)
            return error_;
        return file_.commit();
    }

    std::error_code error() const { return error_ ? error_ : file_.error(); }

private:
    void put(const char* data, std::size_t length)
    {
        if (error_)
            return;
        // Each write's length is offered to room_ first; a refusal becomes no_space_on_device and
        // nothing of that piece is written.
        if (room_ && !room_(length)) {
            error_ = std::make_error_code(std::errc::no_space_on_device);
            return;
        }
        file_.write(std::string_view(data, length));
        if (file_.error())
            error_ = file_.error();
    }

    // The 16-byte tag is placed right after the cipher text. Advancing index_ afterwards gives the
    // next chunk its own nonce and associated data.
    void flush(bool last)
    {
        unsigned char nonce[nonceSize];
        unsigned char aad[aadSize];
        chunkNonce(header_, index_, nonce);
        chunkAad(header_, index_, last, aad);
        std::string out(pending_.size() + tagSize, '\0');
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        if (!gcm(true, key_, nonce, aad, aadSize, reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size(), o,
                 o + pending_.size())) {
            error_ = std::make_error_code(std::errc::io_error);
            return;
        }
        put(out.data(), out.size());
        pending_.clear();
        ++index_;
    }

    SpoolKeyBytes key_;
    AtomicFile file_;
    const RoomCheck& room_;
    unsigned char header_[headerSize]{};
    std::uint64_t plainSize_;
    std::uint64_t chunks_;
    std::uint64_t fed_ = 0;
    std::uint64_t index_ = 0;
    std::string pending_;
    std::error_code error_;
};

} // namespace

// Adds one tag per chunk to the header and plain length: 100 plain bytes take 32 + 100 + 16 = 148
// bytes, and 0 take 48. Reader::open compares the file size with this.
std::uint64_t sealedSize(std::uint64_t plainSize)
{
    return headerSize + plainSize + chunkCount(plainSize) * tagSize;
}

std::error_code sealFile(const SpoolKeyBytes& key, const std::filesystem::path& plain, const std::filesystem::path& target,
                         const RoomCheck& room)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(plain.c_str(), "rb"), &std::fclose);
    if (!in)
        return {errno, std::generic_category()};
    // Only a regular file is sealed, and its size at this moment goes into the header; a source
    // that then shrinks is caught by finish as fewer bytes fed.
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    Sealer sealer(key, target, static_cast<std::uint64_t>(st.st_size), room);
    std::string buffer(chunkSize, '\0');
    // fread returns 0 both at end of file and on a read error; ferror below tells them apart.
    while (!sealer.error()) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n == 0)
            break;
        sealer.add(buffer.data(), n);
    }
    if (std::ferror(in.get()))
        return std::make_error_code(std::errc::io_error);
    return sealer.finish();
}

std::error_code sealData(const SpoolKeyBytes& key, std::string_view plain, const std::filesystem::path& target,
                         const RoomCheck& room)
{
    Sealer sealer(key, target, plain.size(), room);
    sealer.add(plain.data(), plain.size());
    return sealer.finish();
}

// On any failure it returns nothing, and the unique_ptr destroys the Reader, whose destructor
// closes the file. The header must carry the magic and this code's chunkSize, since chunk
// boundaries are derived from it.
std::unique_ptr<Reader> Reader::open(const SpoolKeyBytes& key, const std::filesystem::path& sealed)
{
    std::unique_ptr<Reader> r(new Reader());
    r->key_ = key;
    r->file_ = std::fopen(sealed.c_str(), "rb");
    if (!r->file_)
        return nullptr;
    struct stat st {};
    if (std::fread(r->header_, 1, headerSize, r->file_) != headerSize || std::memcmp(r->header_, magic, 8) != 0 ||
        getBE(r->header_ + 8, 4) != chunkSize || fstat(fileno(r->file_), &st) != 0)
        return nullptr;
    r->plainSize_ = getBE(r->header_ + 12, 8);
    r->chunks_ = chunkCount(r->plainSize_);
    // A cut or padded file is refused before a byte is sent.
    if (r->plainSize_ > (std::uint64_t(1) << 48) || static_cast<std::uint64_t>(st.st_size) != sealedSize(r->plainSize_))
        return nullptr;
    return r;
}

Reader::~Reader()
{
    if (file_)
        std::fclose(file_);
}

// Every chunk but the last holds chunkSize bytes; the last holds the rest. With plainSize 70000,
// chunk 1 holds 70000 − 65536 = 4464 bytes plus its tag. For an empty file only the 16-byte tag is
// read.
bool Reader::nextChunk()
{
    if (index_ >= chunks_)
        return false;
    const bool last = index_ + 1 == chunks_;
    const std::size_t length = last ? static_cast<std::size_t>(plainSize_ - index_ * chunkSize) : chunkSize;
    std::string in(length + tagSize, '\0');
    if (std::fread(in.data(), 1, in.size(), file_) != in.size())
        return false;
    unsigned char nonce[nonceSize];
    unsigned char aad[aadSize];
    chunkNonce(header_, index_, nonce);
    chunkAad(header_, index_, last, aad);
    chunk_.assign(length, '\0');
    auto* i = reinterpret_cast<unsigned char*>(in.data());
    if (!gcm(false, key_, nonce, aad, aadSize, i, length, reinterpret_cast<unsigned char*>(chunk_.data()), i + length)) {
        // The failed chunk's bytes are dropped, and index_ does not advance.
        chunk_.clear();
        return false;
    }
    at_ = 0;
    ++index_;
    return true;
}

// Fills exactly `count` bytes across chunk boundaries; the first call finds chunk_ empty and loads
// chunk 0. It returns false when the bytes run out or a tag fails, leaving `out` partly written.
bool Reader::read(char* out, std::size_t count)
{
    while (count > 0) {
        if (at_ == chunk_.size() && !nextChunk())
            return false;
        const std::size_t n = std::min(count, chunk_.size() - at_);
        std::memcpy(out, chunk_.data() + at_, n);
        at_ += n;
        out += n;
        count -= n;
    }
    return true;
}

// Friend access lets it step through every chunk, the last flag included, without copying plain
// bytes beyond chunk_.
std::optional<std::uint64_t> verify(const SpoolKeyBytes& key, const std::filesystem::path& sealed)
{
    auto r = Reader::open(key, sealed);
    if (!r)
        return std::nullopt;
    while (r->index_ < r->chunks_)
        if (!r->nextChunk())
            return std::nullopt;
    return r->plainSize_;
}

std::optional<std::string> unsealFile(const SpoolKeyBytes& key, const std::filesystem::path& sealed)
{
    auto r = Reader::open(key, sealed);
    if (!r)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(r->size()), '\0');
    if (!r->read(out.data(), out.size()))
        return std::nullopt;
    return out;
}

// Lays out 12 random nonce bytes, then the cipher text, then a 16-byte tag. `context` is the
// associated data, so openRecord needs the same context. An empty string means failure, since no
// valid record is shorter than 28 bytes.
std::string sealRecord(const SpoolKeyBytes& key, std::string_view plain, std::string_view context)
{
    std::string out(nonceSize + plain.size() + tagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(o, static_cast<int>(nonceSize)) != 1 ||
        !gcm(true, key, o, reinterpret_cast<const unsigned char*>(context.data()), context.size(),
             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), o + nonceSize, o + nonceSize + plain.size()))
        return {};
    return out;
}

// Anything shorter than nonce plus tag is refused. The bytes are copied because gcm takes the tag
// through a writable pointer.
std::optional<std::string> openRecord(const SpoolKeyBytes& key, std::string_view sealed, std::string_view context)
{
    if (sealed.size() < nonceSize + tagSize)
        return std::nullopt;
    const std::size_t length = sealed.size() - nonceSize - tagSize;
    std::string in(sealed);
    std::string out(length, '\0');
    auto* i = reinterpret_cast<unsigned char*>(in.data());
    if (!gcm(false, key, i, reinterpret_cast<const unsigned char*>(context.data()), context.size(), i + nonceSize, length,
             reinterpret_cast<unsigned char*>(out.data()), i + nonceSize + length))
        return std::nullopt;
    return out;
}

} // namespace veyla::evidence::SpoolCipher
