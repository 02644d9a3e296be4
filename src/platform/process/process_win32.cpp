// Windows backend of the process seam: CreateProcessW with the program's path as the
// application name and as the whole command line (no command interpreter, no search),
// started suspended into a job object of its own so that a time-out ends whatever it
// started; its standard streams are overlapped named pipes that the caller's thread
// serves while it waits for the program, and it inherits those pipes' ends alone.
#include "process_run.h"

#include "codepage.h"
#include "codepage_win32_p.h"
#include "owned_handle_win32_p.h"
#include "system_message.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <optional>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The exit code a time-out gives the program and its job.
constexpr UINT TimedOutCode = 0xFFFF;
// How long the end of a terminated job may take before the caller goes on regardless.
constexpr DWORD TerminationWaitMs = 10000;

TProcessResult NotStarted(const std::string &Why) {
    TProcessResult result;
    result.End = TProcessEnd::NotStarted;
    result.Error = Why;
    return result;
}

std::string LastErrorText() {
    return SystemMessage(static_cast<int>(::GetLastError()));
}

std::wstring Upper(std::wstring_view Text) {
    std::wstring upper(Text);
    for (wchar_t &c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    return upper;
}

// The name of an environment entry "NAME=value"; the drive entries ("=C:=C:\x") keep
// their leading "=" in the name.
std::wstring_view EntryName(std::wstring_view Entry) {
    return Entry.substr(0, Entry.find(L'=', 1));
}

// The caller's environment with Order's variables set over it, as CreateProcessW takes it:
// "NAME=value" entries, sorted by name without regard to case, each ended by a null and
// the block by another.
std::optional<std::wstring> EnvironmentBlock(const TProcessOrder &Order) {
    std::vector<std::wstring> added;
    std::vector<std::wstring> addedNames;
    for (const auto &[name, value] : Order.Environment) {
        const std::optional<std::wstring> wideName = Utf8ToUtf16(name);
        const std::optional<std::wstring> wideValue = Utf8ToUtf16(value);
        if (!wideName || !wideValue)
            return std::nullopt;
        added.push_back(*wideName + L"=" + *wideValue);
        addedNames.push_back(Upper(*wideName));
    }
    std::vector<std::wstring> entries;
    if (wchar_t *block = ::GetEnvironmentStringsW()) {
        for (const wchar_t *entry = block; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring upper = Upper(EntryName(entry));
            if (std::find(addedNames.begin(), addedNames.end(), upper) == addedNames.end())
                entries.emplace_back(entry);
        }
        ::FreeEnvironmentStringsW(block);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring &A, const std::wstring &B) {
                         return Upper(EntryName(A)) < Upper(EntryName(B));
                     });
    std::wstring block;
    for (const std::wstring &entry : entries)
        block += entry + L'\0';
    block += L'\0';
    return block;
}

// One end of a pipe for the program: the caller's end overlapped (served while the caller
// waits), the program's end inheritable and synchronous, as a console program expects.
struct TPipe {
    OwnedHandle Ours, Theirs;
};

std::optional<TPipe> MakePipe(bool ProgramReads, std::string &Why) {
    static std::atomic<unsigned> Serial{0};
    const std::wstring name = L"\\\\.\\pipe\\tav100-process-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(Serial.fetch_add(1));
    TPipe pipe;
    pipe.Ours.reset(::CreateNamedPipeW(
        name.c_str(),
        (ProgramReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        static_cast<DWORD>(MaxProcessInput), static_cast<DWORD>(MaxProcessInput), 0, nullptr));
    if (!pipe.Ours.valid()) {
        Why = LastErrorText();
        return std::nullopt;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    pipe.Theirs.reset(::CreateFileW(name.c_str(), ProgramReads ? GENERIC_READ : GENERIC_WRITE, 0,
                                    &inherited, OPEN_EXISTING, 0, nullptr));
    if (!pipe.Theirs.valid()) {
        Why = LastErrorText();
        return std::nullopt;
    }
    return pipe;
}

// An overlapped transfer on the caller's end of a pipe, one at a time.
class TTransfer {
public:
    TTransfer() {
        Event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        Overlapped.hEvent = Event.get();
    }
    TTransfer(const TTransfer &) = delete;
    TTransfer &operator=(const TTransfer &) = delete;
    ~TTransfer() { Cancel(); }

    bool Ready() const { return Event.valid(); }
    HANDLE Handle() const { return Event.get(); }
    bool Pending() const { return InFlight; }

    // Starts a read into Buffer or a write of Buffer; false when the pipe is done with
    // (closed by the program, or failed).
    bool Start(HANDLE Pipe, bool Read, void *Buffer, DWORD Count) {
        Target = Pipe;
        ::ResetEvent(Event.get());
        Overlapped.Internal = Overlapped.InternalHigh = 0;
        const BOOL done = Read ? ::ReadFile(Pipe, Buffer, Count, nullptr, &Overlapped)
                               : ::WriteFile(Pipe, Buffer, Count, nullptr, &Overlapped);
        if (!done && ::GetLastError() != ERROR_IO_PENDING)
            return false;
        InFlight = true; // done at once or later, the event is set and Finish tells
        return true;
    }
    // The count of a transfer whose event is set; none when it failed (the pipe's end).
    std::optional<DWORD> Finish() {
        DWORD count = 0;
        InFlight = false;
        if (!::GetOverlappedResult(Target, &Overlapped, &count, FALSE))
            return std::nullopt;
        return count;
    }
    // Ends a transfer still in flight and waits until the system let go of it.
    void Cancel() {
        if (!InFlight)
            return;
        ::CancelIoEx(Target, &Overlapped);
        DWORD count = 0;
        ::GetOverlappedResult(Target, &Overlapped, &count, TRUE);
        InFlight = false;
    }

private:
    OwnedHandle Event;
    OVERLAPPED Overlapped{};
    HANDLE Target = nullptr;
    bool InFlight = false;
};

void Keep(std::string &Output, const char *Bytes, size_t Count) {
    Output.append(Bytes, Count);
    if (Output.size() > KeptProcessOutput)
        Output.erase(0, Output.size() - KeptProcessOutput);
}

// The pipes' ends the program inherits, and no other handle of the caller's.
class TInheritedHandles {
public:
    explicit TInheritedHandles(std::vector<HANDLE> Handles) : Handles(std::move(Handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        Storage.resize(size);
        List = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Storage.data());
        if (!::InitializeProcThreadAttributeList(List, 1, 0, &size)) {
            List = nullptr;
            return;
        }
        if (!::UpdateProcThreadAttribute(List, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         this->Handles.data(),
                                         this->Handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(List);
            List = nullptr;
        }
    }
    ~TInheritedHandles() {
        if (List)
            ::DeleteProcThreadAttributeList(List);
    }
    TInheritedHandles(const TInheritedHandles &) = delete;
    TInheritedHandles &operator=(const TInheritedHandles &) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return List; }

private:
    std::vector<HANDLE> Handles;
    std::vector<char> Storage;
    LPPROC_THREAD_ATTRIBUTE_LIST List = nullptr;
};

bool EndsWith(const std::wstring &Upper, const wchar_t *Suffix) {
    const size_t n = std::wcslen(Suffix);
    return Upper.size() >= n && Upper.compare(Upper.size() - n, n, Suffix) == 0;
}

} // namespace

TProcessResult RunProcess(const TProcessOrder &Order) {
    if (Order.Input.size() > MaxProcessInput)
        return NotStarted("the input is longer than " + std::to_string(MaxProcessInput) + " bytes");
    const std::optional<std::wstring> path = Utf8ToUtf16(Order.Path);
    if (!path)
        return NotStarted("the path is not valid UTF-8");
    const std::optional<std::wstring> environment = EnvironmentBlock(Order);
    if (!environment)
        return NotStarted("an environment variable is not valid UTF-8");
    std::string why;
    std::optional<TPipe> input = MakePipe(true, why);
    if (!input)
        return NotStarted(why);
    std::optional<TPipe> output = MakePipe(false, why);
    if (!output)
        return NotStarted(why);
    OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid())
        return NotStarted(LastErrorText());
    TInheritedHandles inherited({input->Theirs.get(), output->Theirs.get()});
    if (!inherited.Get())
        return NotStarted(LastErrorText());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input->Theirs.get();
    startup.StartupInfo.hStdOutput = output->Theirs.get();
    startup.StartupInfo.hStdError = output->Theirs.get();
    startup.lpAttributeList = inherited.Get();
    // The path, quoted, is the whole command line: a path holds no quote.
    std::wstring commandLine = L"\"" + *path + L"\"";
    std::wstring block = *environment;
    PROCESS_INFORMATION process{};
    // Suspended until it is in its job, so that nothing it starts escapes the job; no
    // console of its own, and out of the caller's console group (Ctrl+C is the caller's).
    if (!::CreateProcessW(path->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                              CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                          block.data(), nullptr, &startup.StartupInfo, &process))
        return NotStarted(LastErrorText());
    OwnedHandle program(process.hProcess), thread(process.hThread);
    if (!::AssignProcessToJobObject(job.get(), program.get())) {
        const std::string reason = LastErrorText();
        ::TerminateProcess(program.get(), TimedOutCode);
        ::WaitForSingleObject(program.get(), TerminationWaitMs);
        return NotStarted("the job object refused it: " + reason);
    }
    ::ResumeThread(thread.get());
    input->Theirs.reset();
    output->Theirs.reset();

    TProcessResult result;
    TTransfer reading, writing;
    if (!reading.Ready() || !writing.Ready()) {
        ::TerminateJobObject(job.get(), TimedOutCode);
        ::WaitForSingleObject(program.get(), TerminationWaitMs);
        return NotStarted(LastErrorText());
    }
    char chunk[4096];
    const auto startRead = [&] {
        if (output->Ours.valid() && !reading.Start(output->Ours.get(), true, chunk, sizeof chunk))
            output->Ours.reset();
    };
    std::string pending = Order.Input;
    if (pending.empty() || !writing.Start(input->Ours.get(), false, pending.data(),
                                          static_cast<DWORD>(pending.size())))
        input->Ours.reset(); // nothing to write, or the program closed its input already
    startRead();

    const auto deadline = Clock::now() + Order.Limit;
    bool exited = false, timedOut = false;
    while (!exited) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        HANDLE waits[3];
        DWORD count = 0;
        waits[count++] = program.get();
        if (reading.Pending())
            waits[count++] = reading.Handle();
        if (writing.Pending())
            waits[count++] = writing.Handle();
        const DWORD woke = ::WaitForMultipleObjects(
            count, waits, FALSE, static_cast<DWORD>(std::min<long long>(left, 24 * 3600 * 1000LL)));
        if (woke == WAIT_TIMEOUT)
            continue;
        if (woke == WAIT_FAILED) {
            timedOut = true; // no way to wait: ended as on the limit
            break;
        }
        const HANDLE which = waits[woke - WAIT_OBJECT_0];
        if (which == program.get()) {
            exited = true;
        } else if (which == reading.Handle()) {
            if (const std::optional<DWORD> n = reading.Finish()) {
                Keep(result.Output, chunk, *n);
                startRead();
            } else {
                output->Ours.reset();
            }
        } else if (which == writing.Handle()) {
            const std::optional<DWORD> n = writing.Finish();
            if (n && *n < pending.size()) {
                pending.erase(0, *n);
                if (writing.Start(input->Ours.get(), false, pending.data(),
                                  static_cast<DWORD>(pending.size())))
                    continue;
            }
            writing.Cancel();
            input->Ours.reset(); // all of it, or the program is gone: the input ends
        }
    }
    if (timedOut) {
        ::TerminateJobObject(job.get(), TimedOutCode);
        ::WaitForSingleObject(program.get(), TerminationWaitMs);
    }
    writing.Cancel();
    // What the program wrote before its end is in the pipe; a process it left behind may
    // hold the pipe open, so only what is there now is read.
    while (output->Ours.valid()) {
        if (reading.Pending() && ::WaitForSingleObject(reading.Handle(), 0) != WAIT_OBJECT_0)
            break;
        if (reading.Pending()) {
            if (const std::optional<DWORD> n = reading.Finish()) {
                Keep(result.Output, chunk, *n);
                startRead();
                continue;
            }
        }
        output->Ours.reset();
    }
    reading.Cancel();
    if (timedOut) {
        result.End = TProcessEnd::TimedOut;
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(program.get(), &code);
        result.End = TProcessEnd::Exited;
        result.Code = code;
    }
    return result;
}

bool IsRunnableProgram(const std::string &Path, std::string &Why) {
    const std::optional<std::wstring> wide = Utf8ToUtf16(Path);
    if (Path.empty() || !wide) {
        Why = Path.empty() ? "pusta nazwa" : "nazwa nie jest prawidłowym tekstem UTF-8";
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Why = LastErrorText();
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        Why = "to katalog";
        return false;
    }
    const std::wstring upper = Upper(*wide);
    if (!EndsWith(upper, L".EXE") && !EndsWith(upper, L".COM")) {
        Why = "to nie jest program .exe ani .com";
        return false;
    }
    return true;
}

} // namespace platform
