/*
 * Follows a WAV file while it grows and turns the newly written samples into floats. read_new has
 * the header parsed until it is whole, which sets data_offset_; from then on each call reads from
 * data_offset_ + consumed_ up to the present end of the file. Reads name their offset, so an
 * unfinished header is simply parsed again from its first byte at the next call. The members have
 * no lock, so calls on one object must not overlap.
 */
#include "audio/take_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quedra::audio {

namespace {

std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift, so a high top byte never reaches the sign bit of an
    // int. Bytes 80 3E 00 00 give 0x3E80, which is 16000.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Reads up to `size` bytes at `offset`; answers how many, or -1.
ssize_t read_at(int fd, unsigned char* into, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // Short reads are continued, so an answer below `size` means that the file ended there at
        // that moment.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

// The header's chunks up to "data": "fmt " must say PCM, one channel,
// 16000 Hz, 16 bits. Answers false while the header is not whole yet.
Result<bool> TakeTail::read_header() {
    using R = Result<bool>;
    if (!fd_) {
        fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) {
            if (errno == ENOENT) return false;  // arecord makes the file anew at start
            return R::failure(path_ + ": " + std::strerror(errno));
        }
    }
    unsigned char riff[12];
    const ssize_t got = read_at(fd_.get(), riff, sizeof riff, 0);
    if (got < 0) return R::failure(path_ + ": " + std::strerror(errno));
    if (got < static_cast<ssize_t>(sizeof riff)) return false;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return R::failure(path_ + ": no es un WAV");
    bool format_ok = false;
    std::uint64_t offset = sizeof riff;
    // The limit ends the walk through a file whose chunks never lead to "data".
    for (int chunks = 0; chunks < 16; ++chunks) {
        unsigned char head[8];
        const ssize_t n = read_at(fd_.get(), head, sizeof head, offset);
        if (n < 0) return R::failure(path_ + ": " + std::strerror(errno));
        if (n < static_cast<ssize_t>(sizeof head)) return false;
        const std::uint32_t size = le32(head + 4);
        if (std::memcmp(head, "data", 4) == 0) {
            if (!format_ok) return R::failure(path_ + ": falta el formato antes de los datos");
            // With a 16-byte "fmt " chunk directly followed by "data" this is 12 + 8 + 16 + 8 =
            // 44. It is never 0, which lets 0 mean that the header is still unread.
            data_offset_ = offset + sizeof head;
            return true;
        }
        if (std::memcmp(head, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (size < sizeof fmt) return R::failure(path_ + ": formato WAV corto");
            const ssize_t f = read_at(fd_.get(), fmt, sizeof fmt, offset + sizeof head);
            if (f < 0) return R::failure(path_ + ": " + std::strerror(errno));
            if (f < static_cast<ssize_t>(sizeof fmt)) return false;
            if (le16(fmt) != 1 || le16(fmt + 2) != 1 || le32(fmt + 4) != 16000 ||
                le16(fmt + 14) != 16)
                return R::failure(path_ + ": se esperaba PCM de 16 bits, mono, 16000 Hz");
            format_ok = true;
        }
        // RIFF pads a chunk of odd size with one byte: size 5 moves on by 8 + 5 + 1 = 14.
        offset += sizeof head + size + (size & 1);
    }
    return R::failure(path_ + ": cabecera WAV sin datos");
}

bool TakeTail::removed() const {
    struct stat info {};
    // fstat asks about the open file, not the path, so a new file under the same name does not
    // hide the deletion. Before the file is opened the answer is false.
    return fd_ && ::fstat(fd_.get(), &info) == 0 && info.st_nlink == 0;
}

Result<std::vector<float>> TakeTail::read_new() {
    using R = Result<std::vector<float>>;
    if (!failure_.empty()) return R::failure(failure_);
    if (data_offset_ == 0) {
        auto header = read_header();
        if (!header) {
            failure_ = header.error();
            return R::failure(failure_);
        }
        // An unfinished header is not stored as a failure, so the next call tries again.
        if (!*header) return std::vector<float>{};
    }
    std::vector<float> samples;
    unsigned char buffer[16384];
    for (;;) {
        const ssize_t n = read_at(fd_.get(), buffer, sizeof buffer, data_offset_ + consumed_);
        if (n < 0) {
            failure_ = path_ + ": " + std::strerror(errno);
            return R::failure(failure_);
        }
        // An odd last byte is half a sample: of 7 bytes 6 are used, and the seventh is read again
        // with its other half next time.
        const std::size_t whole = static_cast<std::size_t>(n) & ~std::size_t(1);
        for (std::size_t i = 0; i < whole; i += 2) {
            // The cast brings back the sign: 0x8000 becomes -32768 and gives -1.0, while 0x7FFF
            // gives 32767 / 32768, just below 1.
            const auto value = static_cast<std::int16_t>(le16(buffer + i));
            samples.push_back(static_cast<float>(value) / 32768.0f);
        }
        consumed_ += whole;
        // A buffer that was not filled marks the present end, so the call returns instead of
        // waiting for more; after a full one there may be more to read.
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    return samples;
}

}  // namespace quedra::audio
