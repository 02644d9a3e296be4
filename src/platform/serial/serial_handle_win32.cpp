// Handle, wait and GetLastError helpers of the Win32 serial backend (serial_win32_p.h):
// the table of failure kinds, the events of the transfers and their wait limits.
#include "serial_win32_p.h"
#include "system_message.h"
#include "trace.h"

#include <system_error>
#include <utility>

namespace platform::win32 {

// Codes that say enough by themselves are sorted first, and several of them by whether the open
// failed or a later call. Only an unlisted code falls back on the operation: ERROR_FILE_NOT_FOUND
// during a read gives Resource, an unlisted code during a read gives Read.
PortErrorKind Win32Kind(DWORD Code, Operation During) {
    const bool opening = During == Operation::Open;
    switch (Code) {
    case ERROR_FILE_NOT_FOUND: // no such port at the open; the port gone afterwards
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
        return opening ? PortErrorKind::NotFound : PortErrorKind::Resource;
    case ERROR_ACCESS_DENIED:
        // A COM port is opened without sharing: at the open this is another program
        // holding it, whatever the user's rights; afterwards the port went away.
        return opening ? PortErrorKind::Busy : PortErrorKind::Resource;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return PortErrorKind::Busy;
    case ERROR_PRIVILEGE_NOT_HELD:
        return PortErrorKind::Permission;
    case ERROR_INVALID_FUNCTION: // a file or device without a serial driver
    case ERROR_NOT_SUPPORTED:
    case ERROR_BAD_DEVICE:
        return opening ? PortErrorKind::NotSerialPort : PortErrorKind::Unsupported;
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_TOO_MANY_OPEN_FILES:
        return PortErrorKind::Resource;
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
        return PortErrorKind::Timeout;
    default:
        break;
    }
    switch (During) {
    case Operation::Read:
        return PortErrorKind::Read;
    case Operation::Write:
        return PortErrorKind::Write;
    // Neither has a failure kind of its own, so an unlisted code ends as Unknown.
    case Operation::Open:
    case Operation::Wait:
        break;
    }
    return PortErrorKind::Unknown;
}

// Narrower than the Resource kind of Win32Kind: a bad handle or a shortage of memory is Resource
// there but no hang-up here.
bool IsHangUp(DWORD Error) {
    switch (Error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

PortError Win32Failure(DWORD Code, Operation During) {
    const int code = static_cast<int>(Code);
    return PortError{Win32Kind(Code, During), ErrorCodeSystem::Win32, code, SystemMessage(code)};
}

// A Code of 0 means that no system call stands behind the failure, so System becomes None.
PortError OwnFailure(PortErrorKind Kind, std::string Reason, DWORD Code) {
    return PortError{Kind, Code != 0 ? ErrorCodeSystem::Win32 : ErrorCodeSystem::None,
                     static_cast<int>(Code), std::move(Reason)};
}

// Hands back Result so that a caller can store the failure and return in one statement; with a
// null Into the failure is dropped.
int32_t Fail(PortError *Into, PortError Failure, int32_t Result) {
    if (Into != nullptr)
        *Into = std::move(Failure);
    return Result;
}

void TraceCause(const char *Where, DWORD Code) {
    Trace(Where, SystemMessage(static_cast<int>(Code)) + " (error " + std::to_string(Code) + ")");
}

// The event is manual-reset: it stays signalled through any number of waits until it is reset. The
// caller owns the handle.
HANDLE MakeEvent(bool Signalled) {
    HANDLE event = ::CreateEventA(nullptr, TRUE, Signalled ? TRUE : FALSE, nullptr);
    if (event == nullptr)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEvent");
    return event;
}

DWORD ToWaitMs(std::chrono::milliseconds Limit) {
    if (Limit.count() < 0)
        return INFINITE;
    // INFINITE is the largest DWORD, so a huge finite limit stops one short of it: 5000000000 ms
    // becomes 4294967294, not an endless wait.
    return static_cast<DWORD>(std::min<int64_t>(Limit.count(), INFINITE - 1));
}

// A deadline already passed must become 0, since a negative limit would mean INFINITE. Rounding up
// makes 0.4 ms left a wait of 1 ms, where 0 would have the caller's loop spin until the deadline.
DWORD ToWaitMs(Clock::duration Left) {
    return ToWaitMs(
        std::chrono::ceil<std::chrono::milliseconds>(std::max(Left, Clock::duration::zero())));
}

// LineError shares the CE_ values, so masking suffices and bits without a counterpart drop out:
// 0x0102 becomes 0x0002.
uint32_t ToLineErrors(DWORD Errors) {
    return static_cast<uint32_t>(Errors) &
           (LineError::RxOver | LineError::Overrun | LineError::RxParity | LineError::Frame |
            LineError::Break | LineError::DeviceIo);
}

} // namespace platform::win32
