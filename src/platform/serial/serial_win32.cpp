// Win32 backend of the serial port seam: which names may be opened (COMn and the ports the
// registry lists, judged before CreateFile), a COM port opened without sharing for
// overlapped I/O in raw mode, its line settings, modem lines and gathered errors. The
// transfers are in serial_io_win32.cpp, the event wait in serial_events_win32.cpp.
#include "ascii.h"
#include "port_list.h"
#include "serial_dcb.h"
#include "serial_win32_p.h"
#include "trace.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

using namespace win32;

namespace {

// The prefix that reaches every COM port, COM10 and above included.
constexpr std::string_view DevicePrefix = "\\\\.\\";

// The component's queue sizes and read gap; the seam has no parameter for them.
constexpr DWORD QueueBytes = 1024;
constexpr DWORD ReadGapMs = 250;

constexpr const char *NotAPortText =
    "Neither a COM port name nor a port that the system lists, not a serial port";

std::string_view WithoutPrefix(std::string_view Name) {
    if (Name.substr(0, DevicePrefix.size()) == DevicePrefix)
        Name.remove_prefix(DevicePrefix.size());
    return Name;
}

bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (UpperAscii(A[i]) != UpperAscii(B[i]))
            return false;
    return true;
}

// "COM" and a number from 1 on, in any case: the names serial drivers give their ports.
bool IsComName(std::string_view Name) {
    if (Name.size() < 4 || !SameName(Name.substr(0, 3), "COM") || Name[3] < '1' || Name[3] > '9')
        return false;
    for (const char c : Name.substr(4))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Whether Name (with or without "\\.\") may be opened: a COM port name, or a port that
// the registry's list of serial ports holds. Anything else (a file, a pipe, a disk,
// "CONIN$") is never handed to CreateFile: opening a device can do harm by itself.
bool MayOpen(std::string_view Name) {
    const std::string_view bare = WithoutPrefix(Name);
    if (bare.empty())
        return false;
    if (IsComName(bare))
        return true;
    for (const std::string &listed : ListSerialPorts())
        if (SameName(bare, listed))
            return true;
    return false;
}

OpenResult Failed(PortError Failure) {
    OpenResult result;
    result.Failure = std::move(Failure);
    return result;
}

} // namespace

std::string AlternatePortName(const std::string &) {
    return std::string(); // Open itself reaches every port under "\\.\"
}

SerialPort::SerialPort(std::unique_ptr<Native> Port) : Sys(std::move(Port)) {}

SerialPort::~SerialPort() = default; // the handle closes with Native unless released

OpenResult SerialPort::Open(const std::string &Path) {
    if (!MayOpen(Path)) {
        Trace("serial Open", Path + ": " + NotAPortText);
        return Failed(OwnFailure(PortErrorKind::NotSerialPort, NotAPortText, ERROR_BAD_DEVICE));
    }
    const std::string name =
        Path.rfind(DevicePrefix, 0) == 0 ? Path : std::string(DevicePrefix) + Path;
    HANDLE handle =
        ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed(Win32Failure(::GetLastError(), Operation::Open));
    auto n = std::make_unique<Native>();
    n->Handle = handle;
    DCB line{};
    line.DCBlength = sizeof line;
    // A device without a serial driver has no line settings: no serial port.
    if (!::GetCommState(handle, &line)) {
        PortError failure = Win32Failure(::GetLastError(), Operation::Open);
        failure.Kind = PortErrorKind::NotSerialPort;
        return Failed(std::move(failure));
    }
    n->Saved = line;
    try {
        n->Cancel = MakeEvent(false);
    } catch (const std::system_error &e) {
        // The system ran out of handles or memory; the port closes again with n.
        PortError failure = Win32Failure(static_cast<DWORD>(e.code().value()), Operation::Open);
        failure.Kind = PortErrorKind::Resource;
        return Failed(std::move(failure));
    }

    // As with the line settings, a refusal below does not fail the open: the port is
    // open. It is traced.
    if (!::SetupComm(handle, QueueBytes, QueueBytes))
        TraceCause("serial Open: queue sizes refused", ::GetLastError());
    // A read ends once more than the gap passes between two bytes; no total limit.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = ReadGapMs;
    if (!::SetCommTimeouts(handle, &timeouts))
        TraceCause("serial Open: time-outs refused", ::GetLastError());
    dcb_cfg::ApplyRaw(line);
    if (!::SetCommState(handle, &line))
        TraceCause("serial Open: raw line settings refused", ::GetLastError());
    (void)::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD stale = 0;
    (void)::ClearCommError(handle, &stale, nullptr);
    OpenResult result;
    result.Port.reset(new SerialPort(std::move(n)));
    return result;
}

void SerialPort::Release() {
    if (Sys->IsReleased.exchange(true))
        return;
    ::SetEvent(Sys->Cancel);
    std::unique_lock<std::shared_mutex> hold(Sys->HandleLock);
    const HANDLE handle = Sys->Handle;
    if (handle == INVALID_HANDLE_VALUE)
        return;
    // A new mask ends a pending port wait; the cancel ends every transfer. Unread input is
    // gone once the port is closed; settings go back as they were found. Failures here
    // change nothing for the caller: the port is given up either way.
    (void)::SetCommMask(handle, 0);
    (void)::CancelIoEx(handle, nullptr);
    (void)::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    (void)::SetCommState(handle, &Sys->Saved);
    // Closing is what lets another open succeed: the port was opened without sharing.
    ::CloseHandle(handle);
    Sys->Handle = INVALID_HANDLE_VALUE;
}

bool SerialPort::Released() const {
    return Sys->IsReleased.load();
}

bool SerialPort::SetBaudRate(uint32_t BitsPerSecond) {
    return Sys->Modify([&](DCB &Line) { return dcb_cfg::ApplyBaud(Line, BitsPerSecond); });
}

bool SerialPort::SetParity(ParityMode Mode) {
    return Sys->Modify([&](DCB &Line) {
        dcb_cfg::ApplyParity(Line, Mode);
        return true;
    });
}

bool SerialPort::SetStopBits(StopBitsMode Mode) {
    return Sys->Modify([&](DCB &Line) {
        dcb_cfg::ApplyStopBits(Line, Mode);
        return true;
    });
}

bool SerialPort::SetDataBits(int Bits) {
    return Sys->Modify([&](DCB &Line) { return dcb_cfg::ApplyDataBits(Line, Bits); });
}

uint32_t SerialPort::BaudRate() const {
    DCB line{};
    line.DCBlength = sizeof line;
    const bool known = Sys->Use([&](HANDLE H) { return ::GetCommState(H, &line) != 0; });
    return known ? line.BaudRate : 0;
}

bool SerialPort::SetDtr(bool Raise) {
    return !Sys->IsReleased.load() && Sys->Use([&](HANDLE H) {
        return ::EscapeCommFunction(H, Raise ? SETDTR : CLRDTR) != 0;
    });
}

bool SerialPort::SetRts(bool Raise) {
    return !Sys->IsReleased.load() && Sys->Use([&](HANDLE H) {
        return ::EscapeCommFunction(H, Raise ? SETRTS : CLRRTS) != 0;
    });
}

std::optional<uint32_t> SerialPort::ModemStatus() const {
    DWORD lines = 0;
    if (Sys->IsReleased.load() ||
        !Sys->Use([&](HANDLE H) { return ::GetCommModemStatus(H, &lines) != 0; }))
        return std::nullopt;
    // MS_CTS_ON, MS_DSR_ON, MS_RING_ON and MS_RLSD_ON are the ModemLine values.
    return static_cast<uint32_t>(lines) &
           (ModemLine::Cts | ModemLine::Dsr | ModemLine::Ring | ModemLine::Rlsd);
}

uint32_t SerialPort::InputQueued() {
    // ClearCommError is the only way to the queue; the flags it clears are kept for
    // ClearErrors.
    return Sys->IsReleased.load() ? 0 : Sys->InQueue();
}

std::optional<PortStatus> SerialPort::ClearErrors() {
    if (Sys->IsReleased.load())
        return std::nullopt;
    const std::optional<COMSTAT> now = Sys->Status();
    if (!now)
        return std::nullopt;
    PortStatus status;
    status.Errors = Sys->PendingErrors.exchange(0);
    status.InQueue = now->cbInQue;
    status.DsrHold = now->fDsrHold != 0;
    Sys->ToldQueue.store(status.InQueue);
    return status;
}

} // namespace platform
