// The hint for a port that does not open, from fake sources: permission (the device's group
// against the process's groups and the group database), busy (port grabbers in a fake
// /proc) and missing ports (the port list); and the system's own sources where they can be
// checked without privileges.
#include "port_hint.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::GroupRecord;
using platform::OpenFailureHint;
using platform::PortHintSource;
using platform::UserRecord;

namespace {

// The fake group database names this id "dialout", and /dev/ttyUSB0 carries it unless a case says
// otherwise. Users is both the user's primary group and the only group the process holds by
// default.
constexpr uint32_t Dialout = 20;
constexpr uint32_t Users = 1000;

class PortHint : public ::testing::Test {
protected:
    // A fake /proc with one process per name (pids from 1), plus entries that are no
    // process: /proc/self and a folder without comm.
    std::string MakeProc(const std::string &Name, const std::vector<std::string> &Comms) {
        // The caller picks a new Name for each tree, because nothing here clears the process
        // folders of an earlier one.
        const fs::path proc = Root / Name;
        fs::create_directories(proc / "sys");
        int pid = 1;
        for (const std::string &comm : Comms) {
            fs::create_directories(proc / std::to_string(pid));
            // The temporary stream closes at the end of the statement, so the name is on disk
            // before anything scans the tree. The newline is part of the file, so a name matches
            // only once it is stripped.
            std::ofstream(proc / std::to_string(pid) / "comm") << comm << "\n";
            ++pid;
        }
        // This folder holds a real grabber's name on purpose: a scan that took "self" for a
        // process would report ModemManager in trees where none runs.
        fs::create_directories(proc / "self");
        std::ofstream(proc / "self" / "comm") << "ModemManager\n";
        fs::create_directories(proc / "4242"); // ended between listing and reading
        return proc.string();
    }

    testsupport::TTempDir Temp{"tav-proc"};
    // Must stay below Temp, since members are initialised in declaration order and Root takes its
    // path from it.
    const fs::path Root = Temp.Path();
};

// The facts of one case, turned into a source.
struct Facts {
    // The defaults alone make the "not in the group" case: the device belongs to 20, the process
    // holds only 1000, and jan is neither a listed member nor has 20 as primary group.
    std::map<std::string, uint32_t> DeviceGroups{{"/dev/ttyUSB0", Dialout}, {"/dev/ttyS0", 0}};
    std::vector<uint32_t> ProcessGroups{Users};
    std::vector<std::string> DialoutMembers;
    std::optional<UserRecord> User = UserRecord{"jan", Users};
    // Not passed on by SourceOf: the test loop writes these names into a fake /proc, which the
    // source then reaches through ProcRoot.
    std::vector<std::string> Running;
    std::vector<std::string> Ports{"/dev/ttyS0", "/dev/ttyUSB0"};
};

// Each function captures its own copy of F, so the source does not depend on the caller's object,
// and later changes to F do not reach it. A case must therefore adjust its facts first.
PortHintSource SourceOf(const Facts &F, const std::string &ProcRoot) {
    PortHintSource s;
    s.DeviceGroup = [F](const std::string &Path) -> std::optional<uint32_t> {
        const auto it = F.DeviceGroups.find(Path);
        // A path missing from the map, such as /dev/ttyUSB9, stands for a device whose group
        // cannot be read.
        return it == F.DeviceGroups.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    };
    s.ProcessGroups = [F] { return F.ProcessGroups; };
    s.Group = [F](uint32_t Gid) -> std::optional<GroupRecord> {
        if (Gid == Dialout)
            return GroupRecord{"dialout", F.DialoutMembers};
        if (Gid == 0)
            return GroupRecord{"root", {}};
        if (Gid == Users)
            return GroupRecord{"jan", {}};
        // An id without a record, as with 4321, leaves a group known by number but not by name.
        return std::nullopt;
    };
    s.User = [F] { return F.User; };
    s.ProcRoot = ProcRoot;
    s.Ports = [F] { return F.Ports; };
    return s;
}

} // namespace

TEST_F(PortHint, TellsTheOperatorWhatToDo) {
    const std::string relogin = "jesteś w grupie dialout, ale ta sesja jeszcze jej nie ma; "
                                "zaloguj się ponownie";
    const struct {
        const char *What;
        std::string Path;
        int Errno;
        // Edits a fresh set of default facts, so a case states only what differs and cannot affect
        // the next one.
        std::function<void(Facts &)> Change;
        std::string Hint;
    } cases[] = {
        {"not in the group", "/dev/ttyUSB0", EACCES, [](Facts &) {},
         "port należy do grupy dialout; dodaj użytkownika do grupy dialout "
         "(sudo usermod -aG dialout jan) i zaloguj się ponownie"},
        {"other members only", "/dev/ttyUSB0", EACCES,
         [](Facts &F) {
             // "janek" begins with "jan": matching members by prefix would wrongly give the advice
             // to log in again.
             F.DialoutMembers = {"ola", "janek"};
         },
         "port należy do grupy dialout; dodaj użytkownika do grupy dialout "
         "(sudo usermod -aG dialout jan) i zaloguj się ponownie"},
        {"added since login", "/dev/ttyUSB0", EACCES,
         [](Facts &F) {
             // The database already lists jan, but the process still holds only group 1000, and
             // that difference selects the relogin hint.
             F.DialoutMembers = {"ola", "jan"};
         },
         relogin},
        {"primary group since login", "/dev/ttyUSB0", EPERM,
         [](Facts &F) {
             // The member list stays empty here, so membership has to come from the user record's
             // primary group, 20.
             F.User = UserRecord{"jan", Dialout};
         },
         relogin},
        {"group held, still refused", "/dev/ttyUSB0", EACCES,
         [](Facts &F) {
             F.DialoutMembers = {"jan"};
             // The device's group stands last, so the whole list has to be searched, not just its
             // first entry.
             F.ProcessGroups = {Users, 27, Dialout};
         },
         "jesteś w grupie dialout, a mimo to brak dostępu; sprawdź prawa dostępu: "
         "ls -l /dev/ttyUSB0"},
        {"bare name looked up under /dev", "ttyUSB0", EACCES,
         [](Facts &F) { F.ProcessGroups = {Dialout}; },
         "jesteś w grupie dialout, a mimo to brak dostępu; sprawdź prawa dostępu: "
         "ls -l /dev/ttyUSB0"},
        {"unknown user", "/dev/ttyUSB0", EACCES, [](Facts &F) { F.User.reset(); },
         "port należy do grupy dialout; dodaj użytkownika do grupy dialout i zaloguj się "
         "ponownie"},
        {"root's group", "/dev/ttyS0", EACCES, [](Facts &) {},
         "port należy do grupy root, dostępnej tylko dla administratora; poproś "
         "administratora o dostęp do portu"},
        {"group not readable", "/dev/ttyUSB9", EACCES, [](Facts &) {},
         "brak uprawnień do portu; poproś administratora o dostęp do niego"},
        {"group without a record", "/dev/ttyUSB0", EACCES,
         [](Facts &F) { F.DeviceGroups["/dev/ttyUSB0"] = 4321; },
         "brak uprawnień do portu; poproś administratora o dostęp do niego"},
        {"busy, grabbers running", "/dev/ttyUSB0", EBUSY,
         [](Facts &F) {
             // brltty runs twice, as pids 2 and 4, but is named once, and the expected order is
             // not that of the pids.
             F.Running = {"bash", "brltty", "ModemManager", "brltty", "systemd"};
         },
         "port jest zajęty przez inny program; działają programy, które zajmują porty "
         "szeregowe: ModemManager, brltty"},
        {"busy, no grabber", "/dev/ttyUSB0", EBUSY,
         [](Facts &F) {
             // Neither name counts as a grabber: the comparison respects case and takes the whole
             // name.
             F.Running = {"bash", "modemmanager", "ModemManagerX"};
         },
         "port jest zajęty przez inny program; zamknij program, który go używa"},
        {"no such file", "/dev/ttyUSB3", ENOENT, [](Facts &) {},
         "nie ma takiego portu; dostępne porty: /dev/ttyS0, /dev/ttyUSB0"},
        {"no such device", "/dev/ttyS4", ENODEV, [](Facts &F) { F.Ports.clear(); },
         "nie ma takiego portu; brak portów szeregowych"},
        {"no such device or address", "/dev/ttyS1", ENXIO,
         [](Facts &F) { F.Ports = {"/dev/ttyS0"}; },
         "nie ma takiego portu; dostępne porty: /dev/ttyS0"},
        {"not a terminal", "/tmp/file", ENOTTY, [](Facts &) {},
         "to nie jest port szeregowy; dostępne porty: /dev/ttyS0, /dev/ttyUSB0"},
        {"other reasons", "/dev/ttyUSB0", EIO, [](Facts &) {}, ""},
        {"no errno", "/dev/ttyUSB0", 0, [](Facts &) {}, ""},
    };
    // Numbers the /proc trees. In a shared one, pid 4 (brltty) of the five-process case would
    // outlive the three processes of the next and spoil its "no grabber" result.
    int n = 0;
    for (const auto &c : cases) {
        Facts facts;
        c.Change(facts);
        const std::string proc = MakeProc("proc" + std::to_string(n++), facts.Running);
        const std::string hint = OpenFailureHint(c.Path, c.Errno, SourceOf(facts, proc));
        EXPECT_EQ(hint, c.Hint) << c.What;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << c.What;
    }
}

TEST_F(PortHint, GrabbersAreFoundByTheirCommandName) {
    EXPECT_EQ(platform::RunningPortGrabbers(MakeProc("p", {"gpsd", "minicom", "ModemManager"})),
              (std::vector<std::string>{"ModemManager", "gpsd", "minicom"}));
    // Even an empty list leaves "self", "sys" and 4242 in the tree, and none of them may be
    // reported.
    EXPECT_TRUE(platform::RunningPortGrabbers(MakeProc("q", {})).empty());
    // A root that does not exist gives an empty result, not an exception.
    EXPECT_TRUE(platform::RunningPortGrabbers((Root / "nowhere").string()).empty());
}

TEST(PortHintSystem, ReadsThisMachine) {
    // The process always holds its effective group.
    const std::vector<uint32_t> held = platform::ProcessGroupIds();
    EXPECT_NE(std::find(held.begin(), held.end(), static_cast<uint32_t>(::getegid())), held.end());

    const fs::path file = fs::temp_directory_path() / "tav-hint-node";
    std::ofstream(file) << "x";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The expected group comes from stat, not from the process, because a new file may inherit its
    // directory's group. An empty optional would compare unequal and fail too.
    EXPECT_EQ(platform::DeviceGroupOf(file.string()), static_cast<uint32_t>(st.st_gid));
    fs::remove(file);
    // The same path, once removed, shows that a failed lookup gives no value.
    EXPECT_FALSE(platform::DeviceGroupOf(file.string()).has_value());

    // The hint with the system's sources lists this machine's ports.
    const std::string hint = OpenFailureHint("/dev/tav-no-such-port", ENOENT);
    // Searching backwards from position 0 can match only at the start. The rest of the text
    // depends on the ports present, so it is left unchecked.
    EXPECT_EQ(hint.rfind("nie ma takiego portu; ", 0), 0u) << hint;
}
