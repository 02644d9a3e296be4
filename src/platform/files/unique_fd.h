// platform::unique_fd: the one owner of a POSIX file descriptor. Closing it is the only
// way a number is given back, so no path leaks one or closes it twice.
#pragma once

#include <unistd.h>
#include <utility>

namespace platform {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int Fd) noexcept : Fd(Fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd &&Other) noexcept : Fd(Other.release()) {}
    unique_fd &operator=(unique_fd &&Other) noexcept {
        if (this != &Other)
            reset(Other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;

    int get() const noexcept { return Fd; }
    bool valid() const noexcept { return Fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Closes the descriptor held (if any) and holds Other instead.
    void reset(int Other = -1) noexcept {
        if (Fd >= 0)
            ::close(Fd);
        Fd = Other;
    }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(Fd, -1); }

private:
    int Fd = -1;
};

} // namespace platform
