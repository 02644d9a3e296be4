// Private to the Windows backends: the one owner of a kernel HANDLE, closed once when its
// owner goes, so that no error path leaks one.
#pragma once

#include <utility>

#include <windows.h>

namespace platform {

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE H) : H(H) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle &&Other) noexcept : H(Other.release()) {}
    OwnedHandle &operator=(OwnedHandle &&Other) noexcept {
        if (this != &Other)
            reset(Other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
    bool valid() const { return H != INVALID_HANDLE_VALUE && H != nullptr; }
    HANDLE get() const { return H; }
    HANDLE release() { return std::exchange(H, INVALID_HANDLE_VALUE); }
    // Closes the handle held (if any) and holds Other instead.
    void reset(HANDLE Other = INVALID_HANDLE_VALUE) {
        if (valid())
            ::CloseHandle(H);
        H = Other;
    }

private:
    HANDLE H = INVALID_HANDLE_VALUE;
};

} // namespace platform
