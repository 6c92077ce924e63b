#pragma once

// A file descriptor that closes itself, with positioned reads and writes that report short counts
// instead of failing at the end of the file.

#include "Zorvik.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace zorvik::Video {

class OffeneDatei {
public:
    OffeneDatei(const Pfad& pfad, int modus) : fd_(::open(pfad.c_str(), modus | O_CLOEXEC)) {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), pfad.native());
    }
    ~OffeneDatei() {
        if (fd_ >= 0)
            ::close(fd_); // an error on closing changes nothing for a reader
    }
    OffeneDatei(const OffeneDatei&) = delete;
    OffeneDatei& operator=(const OffeneDatei&) = delete;

    int fd() const { return fd_; }

    // Reads up to `anzahl` bytes at `ort`; fewer only at the end of the file.
    static std::size_t lies(int fd, std::uint64_t ort, void* ziel, std::size_t anzahl) {
        std::size_t gelesen = 0;
        while (gelesen < anzahl) {
            const ssize_t n = ::pread(fd, static_cast<char*>(ziel) + gelesen, anzahl - gelesen,
                                      static_cast<off_t>(ort + gelesen));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::system_error(errno, std::generic_category(), "pread");
            if (n == 0)
                break;
            gelesen += static_cast<std::size_t>(n);
        }
        return gelesen;
    }

    static void schreibe(int fd, std::uint64_t ort, const void* quelle, std::size_t anzahl) {
        std::size_t geschrieben = 0;
        while (geschrieben < anzahl) {
            const ssize_t n = ::pwrite(fd, static_cast<const char*>(quelle) + geschrieben,
                                       anzahl - geschrieben, static_cast<off_t>(ort + geschrieben));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::system_error(errno, std::generic_category(), "pwrite");
            geschrieben += static_cast<std::size_t>(n);
        }
    }

    static std::uint64_t laenge(int fd) {
        const off_t ende = ::lseek(fd, 0, SEEK_END);
        if (ende < 0)
            throw std::system_error(errno, std::generic_category(), "lseek");
        return static_cast<std::uint64_t>(ende);
    }

private:
    int fd_;
};

} // namespace zorvik::Video
