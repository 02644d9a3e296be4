// The emulator's report as text, and its dump to files.
#include "report.h"

#include "files.h"
#include "format.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tavemu {

// Turns a snapshot of counts and memory into readable text, and writes that text and the raw
// memory to two files. WriteDump builds its text through ReportText, which in turn uses
// VersionText, so a dump and a printed report of the same snapshot read alike. Nothing is kept
// between calls: the result depends on the arguments alone, and the caller must pass a report and
// a memory taken at the same moment.
std::string VersionText(const TVersionBytes &V) {
    return std::to_string(V[0]) + "." + std::to_string(V[1]) + std::to_string(V[2]);
}

std::string ReportText(const TEmulatorReport &R, const TMemory &M) {
    std::ostringstream out;
    const TDeviceCounts &c = R.Device;
    out << "TAV-100 emulator report\n"
        << "mode: " << ModeName(R.Mode) << "\n"
        << "version: " << VersionText(R.Version) << "\n"
        << "bytes received: " << R.BytesReceived << " (dropped " << R.RxDropped << ", corrupted "
        << R.RxCorrupted << ")\n"
        << "bytes sent: " << R.BytesSent << " (noise " << R.NoiseSent << ", dropped " << R.TxDropped
        << ", corrupted " << R.TxCorrupted << ")\n"
        << "replies sent: " << R.RepliesSent << ", suppressed: " << R.RepliesSuppressed << "\n"
        << "version queries: " << c.VersionQueries << "\n"
        << "switch frames: " << c.SwitchFrames << "\n"
        << "plain frames ignored in the loader: " << c.PlainIgnored << "\n"
        << "challenges: " << c.Challenges << "\n"
        << "erase phase 1: " << c.Erase1 << "\n"
        << "erase phase 2: " << c.Erase2 << "\n"
        << "start commands: " << c.Starts << "\n"
        << "records written: " << c.Records << "\n"
        << "record repeats: " << c.RecordRepeats << "\n"
        << "records before start: " << c.RecordsBeforeStart << "\n"
        << "records with a bad checksum: " << c.BadRecords << "\n"
        << "records lost on purpose: " << c.RecordsLost << "\n"
        << "end commands: " << c.Ends << "\n"
        << "final commands: " << c.Finishes << "\n"
        << "command repeats: " << c.CommandRepeats << "\n"
        << "incomplete frames: " << c.IncompleteFrames << "\n"
        << "discarded bytes: " << c.DiscardedBytes << "\n"
        << "hung up: " << (R.HungUp ? "yes" : "no") << "\n";
    // A byte programmed with the erased value looks the same as an untouched one and is not
    // counted. low is set once and high follows each hit, so bytes at 0100 and 0205 alone give "2
    // (0100 to 0205)", although everything between them is blank.
    size_t notErased = 0;
    std::optional<size_t> low, high;
    for (size_t a = 0; a < M.size(); ++a) {
        if (M[a] != ErasedByte) {
            ++notErased;
            if (!low)
                low = a;
            high = a;
        }
    }
    out << "memory bytes other than FF: " << notErased;
    // low and high are first set by the same byte, so testing low is enough to read both.
    if (low)
        out << Format(" (%04zX to %04zX)", *low, *high);
    out << "\n";
    if (!R.Error.empty())
        out << "error: " << R.Error << "\n";
    return out.str();
}

bool WriteDump(const std::string &File, const TEmulatorReport &Report, const TMemory &Memory,
               std::string &Error) {
    const std::string text = ReportText(Report, Memory);
    // Each file opened once and judged on the descriptor before anything is cut or
    // written: never a file of the kernel's own (proc, sysfs, ...), never a FIFO or device.
    auto writeFile = [&](const std::string &path, const char *data, size_t size) {
        // There is no O_TRUNC here, so an existing file keeps its content until the checks below
        // have passed. O_NONBLOCK keeps the open from hanging on a FIFO that has no reader, and
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        const platform::unique_fd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            Error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            Error = "cannot write " + path + ": not a regular file";
            return false;
        }
        if (const std::optional<std::string> pseudo = platform::PseudoFileSystemOf(fd.get())) {
            Error = "cannot write " + path + ": a file of the kernel's " + *pseudo + " file system";
            return false;
        }
        // Without the cut, a shorter report would leave the tail of an older, longer one behind
        // it.
        if (::ftruncate(fd.get(), 0) != 0) {
            Error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        // write may take less than it was offered: if the first call takes 4096 of 65536 bytes,
        // the next starts at offset 4096. An interrupted call moves nothing, so it is repeated
        // from the same offset.
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd.get(), data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A return of 0 sets no errno, so EIO is reported instead of a stale reason.
                Error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : EIO);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    };
    // The text file is not touched when the memory file fails. When only the text fails, the new
    // memory file stays in place.
    return writeFile(File, reinterpret_cast<const char *>(Memory.data()), Memory.size()) &&
           writeFile(File + ".txt", text.data(), text.size());
}

} // namespace tavemu
