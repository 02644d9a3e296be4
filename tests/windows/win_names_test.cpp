// The names the Windows backend opens: COMn (also as \\.\COMn) and the names the registry
// lists as serial ports; anything else (a pipe, a file, a disk, a console) is refused with
// its reason before CreateFile, which a named pipe that nobody connects to shows. The
// registry's list passes over values that are no text and hands out plain text.
#include "async64.h"
#include "port_hint.h"
#include "port_list.h"
#include "ports.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

using platform::ErrorCodeSystem;
using platform::PortErrorKind;

namespace {

constexpr const char *SerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// A value added to the registry's list of serial ports for one test, removed with it.
class AddedValue {
public:
    AddedValue(const char *Name, DWORD Type, const void *Data, DWORD Size) : Name(Name) {
        DWORD disposition = 0;
        Ok =
            ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, SerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &Key, &disposition) == ERROR_SUCCESS &&
            ::RegSetValueExA(Key, Name, 0, Type, static_cast<const BYTE *>(Data), Size) ==
                ERROR_SUCCESS;
    }
    static AddedValue Text(const char *Name, const std::string &Port) {
        return AddedValue(Name, REG_SZ, Port.c_str(), static_cast<DWORD>(Port.size() + 1));
    }
    ~AddedValue() {
        if (Key != nullptr) {
            ::RegDeleteValueA(Key, Name);
            ::RegCloseKey(Key);
        }
    }
    AddedValue(AddedValue &&Other) noexcept
        : Name(Other.Name), Key(std::exchange(Other.Key, nullptr)), Ok(Other.Ok) {}
    AddedValue(const AddedValue &) = delete;
    AddedValue &operator=(const AddedValue &) = delete;
    bool Added() const { return Ok; }

private:
    const char *Name;
    HKEY Key = nullptr;
    bool Ok = false;
};

// A named pipe's server end: told whether a client ever connected.
class PipeServer {
public:
    explicit PipeServer(const std::string &Name)
        : Pipe(::CreateNamedPipeA(Name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr)),
          Event(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        Ov.hEvent = Event;
        if (Pipe == INVALID_HANDLE_VALUE)
            return;
        // Pending: nobody has connected. A client that came (and went) before ends it.
        Listening = !::ConnectNamedPipe(Pipe, &Ov) && ::GetLastError() == ERROR_IO_PENDING;
    }
    ~PipeServer() {
        if (Pipe != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(Pipe, &Ov);
            DWORD ignored = 0;
            ::GetOverlappedResult(Pipe, &Ov, &ignored, TRUE);
            ::CloseHandle(Pipe);
        }
        ::CloseHandle(Event);
    }
    bool Listening = false;
    bool Connected() const { return ::WaitForSingleObject(Event, 0) == WAIT_OBJECT_0; }

private:
    HANDLE Pipe;
    HANDLE Event;
    OVERLAPPED Ov{};
};

void ExpectRefused(const platform::OpenResult &Opened, const std::string &Name) {
    EXPECT_FALSE(Opened.Port) << Name;
    EXPECT_EQ(Opened.Failure.Kind, PortErrorKind::NotSerialPort) << Name;
    EXPECT_EQ(Opened.Failure.System, ErrorCodeSystem::Win32) << Name;
    EXPECT_EQ(Opened.Failure.Code, ERROR_BAD_DEVICE) << Name;
    EXPECT_EQ(Opened.Failure.Message,
              "Neither a COM port name nor a port that the system lists, not a serial port")
        << Name;
}

} // namespace

TEST(PortNames, OtherNamesAreRefusedBeforeTheyAreOpened) {
    const std::string pipe =
        "\\\\.\\pipe\\tav-port-name-test-" + std::to_string(::GetCurrentProcessId());
    PipeServer server(pipe);
    ASSERT_TRUE(server.Listening) << "no pipe to watch: error " << ::GetLastError();
    char temp[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string file = std::string(temp) + "tav-not-a-port.txt";
    ::CloseHandle(
        ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    for (const std::string &name :
         {pipe, file, std::string("NUL"), std::string("CONIN$"), std::string("\\\\.\\NUL"),
          std::string("\\\\.\\PhysicalDrive0"), std::string("C:\\windows\\win.ini"),
          std::string("COM0"), std::string("COM01"), std::string("COMX"), std::string("COM1a"),
          std::string("COM"), std::string("LPT1"), std::string("\\\\.\\"), std::string("")}) {
        ExpectRefused(platform::SerialPort::Open(name), name);
    }
    EXPECT_FALSE(server.Connected()) << "the pipe was opened";

    // The component says why, and the operator's hint lists the ports.
    TComm64 comm;
    comm.SetDeviceName(pipe);
    EXPECT_FALSE(comm.Open());
    EXPECT_EQ(comm.LastErrorKind(), PortErrorKind::NotSerialPort);
    EXPECT_EQ(comm.LastErrorSystem(), ErrorCodeSystem::Win32);
    EXPECT_EQ(comm.LastErrorCode(), ERROR_BAD_DEVICE);
    EXPECT_FALSE(comm.LastError().empty());
    const std::string hint = platform::OpenFailureHint(pipe, comm.LastErrorCode());
    EXPECT_EQ(hint.rfind("to nie jest port szeregowy; ", 0), 0u) << hint;
    EXPECT_FALSE(server.Connected()) << "the pipe was opened";

    // The watch sees a connection when there is one.
    HANDLE client = ::CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::CloseHandle(client);
    for (int i = 0; i < 1000 && !server.Connected(); ++i) // up to 10 s
        ::Sleep(10);
    EXPECT_TRUE(server.Connected());
    ::DeleteFileA(file.c_str());
}

// COMn in any case, with or without "\\.\", passes the check and reaches CreateFile: a
// port that is not there is not found, not refused.
TEST(PortNames, ComNamesReachTheSystem) {
    for (const std::string &name : {std::string("COM199"), std::string("com199"),
                                    std::string("\\\\.\\COM199"), std::string("Com4711")}) {
        const platform::OpenResult opened = platform::SerialPort::Open(name);
        EXPECT_FALSE(opened.Port) << name;
        EXPECT_EQ(opened.Failure.Kind, PortErrorKind::NotFound) << name;
        EXPECT_EQ(opened.Failure.System, ErrorCodeSystem::Win32) << name;
        EXPECT_TRUE(opened.Failure.Code == ERROR_FILE_NOT_FOUND ||
                    opened.Failure.Code == ERROR_PATH_NOT_FOUND)
            << name << ": " << opened.Failure.Code;
    }
}

// A name that a serial driver lists, whatever its form, passes the check as well.
TEST(PortNames, NamesTheRegistryListsReachTheSystem) {
    ExpectRefused(platform::SerialPort::Open("TAVPORT7"), "TAVPORT7 before it is listed");
    AddedValue listed = AddedValue::Text("\\Device\\TavNames0", "TAVPORT7");
    ASSERT_TRUE(listed.Added());
    for (const std::string &name :
         {std::string("TAVPORT7"), std::string("tavport7"), std::string("\\\\.\\TAVPORT7")}) {
        const platform::OpenResult opened = platform::SerialPort::Open(name);
        EXPECT_FALSE(opened.Port) << name;
        EXPECT_EQ(opened.Failure.Kind, PortErrorKind::NotFound)
            << name << ": " << opened.Failure.Message;
    }
}

// The mapped line's ports still open (scripts/test-windows.sh maps them).
TEST(PortNames, MappedPortsStillOpen) {
    const char *port = std::getenv("TAV_WIN_PORT_A");
    if (port == nullptr)
        GTEST_SKIP() << "no COM port mapped (TAV_WIN_PORT_A): run scripts/test-windows.sh";
    for (const std::string &name : {std::string(port), "\\\\.\\" + std::string(port)}) {
        platform::OpenResult opened = platform::SerialPort::Open(name);
        ASSERT_TRUE(opened.Port) << name << ": " << opened.Failure.Message;
        EXPECT_EQ(opened.Failure.Kind, PortErrorKind::None);
        opened.Port->Release();
    }
}

// A value of another type names no port: passed over, the rest of the list stays. A text
// value reaches the list as plain text.
TEST(PortList, ValuesThatAreNoTextArePassedOverAndTextIsPlain) {
    const DWORD number = 7;
    const BYTE bytes[] = {'C', 'O', 'M', '8', 0x1B, '[', '2', 'J'};
    const char multi[] = "COM5\0COM6\0";
    AddedValue dword("\\Device\\TavNamesDword", REG_DWORD, &number, sizeof number);
    AddedValue binary("\\Device\\TavNamesBinary", REG_BINARY, bytes, sizeof bytes);
    AddedValue strings("\\Device\\TavNamesMulti", REG_MULTI_SZ, multi, sizeof multi);
    AddedValue escape = AddedValue::Text("\\Device\\TavNamesEscape", "TAV\x1b[2J\x1b]0;t\x07PORT9");
    AddedValue plain = AddedValue::Text("\\Device\\TavNamesPlain", "TAVPORT8");
    ASSERT_TRUE(dword.Added() && binary.Added() && strings.Added() && escape.Added() &&
                plain.Added());

    std::vector<std::string> ports;
    ASSERT_NO_THROW(GetSerialPorts(ports));
    const std::string mark = "\xEF\xBF\xBD";
    for (const std::string &expected : {std::string("TAVPORT8"), "TAV" + mark + mark + "PORT9"})
        EXPECT_NE(std::find(ports.begin(), ports.end(), expected), ports.end())
            << expected << " not among " << ::testing::PrintToString(ports);
    for (const std::string &port : ports) {
        EXPECT_EQ(port.find('\x1b'), std::string::npos) << port;
        EXPECT_NE(port, "COM8") << "a binary value was read as text";
        EXPECT_NE(port, "COM5") << "a multi-string value was read as text";
    }
    std::vector<platform::PortEntry> entries;
    ASSERT_NO_THROW(GetSerialPorts(entries));
    EXPECT_EQ(entries.size(), ports.size());
}
