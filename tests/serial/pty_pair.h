// A pseudo-terminal pair for serial tests: the test plays the device on the master side,
// the component opens the slave by its path. Both descriptors are owned here.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class FdHolder {
public:
    FdHolder() = default;
    explicit FdHolder(int Fd) : Fd(Fd) {}
    ~FdHolder() { reset(); }
    FdHolder(FdHolder&& O) noexcept : Fd(std::exchange(O.Fd, -1)) {}
    FdHolder& operator=(FdHolder&& O) noexcept {
        reset();
        Fd = std::exchange(O.Fd, -1);
        return *this;
    }
    int get() const { return Fd; }
    void reset() {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

private:
    int Fd = -1;
};

struct PtyPair {
    FdHolder Master;
    FdHolder Slave; // kept open so that the line exists whether or not the component holds it
    std::string SlavePath;

    bool Open() {
        int m = -1;
        int s = -1;
        char name[128] = {};
        if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
            return false;
        Master = FdHolder(m);
        Slave = FdHolder(s);
        SlavePath = name;
        return ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK) == 0;
    }

    termios SlaveSettings() const {
        termios t{};
        ::tcgetattr(Slave.get(), &t);
        return t;
    }

    bool WriteMaster(const std::string& Bytes) const {
        return ::write(Master.get(), Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
    }

    // Reads from the master until Count bytes came or Limit passed.
    std::string ReadMaster(size_t Count, std::chrono::milliseconds Limit) const {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + Limit;
        while (got.size() < Count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{Master.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(Master.get(), buf, std::min(sizeof buf, Count - got.size()));
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};
