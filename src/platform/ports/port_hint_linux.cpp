// Linux backend of the open-failure hint: the device's group from stat, the process's
// groups from getgroups, the user and group databases through getpwuid_r/getgrgid_r, and
// the running programs from /proc/<pid>/comm.
#include "port_hint.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

// stat follows symbolic links, so a by-id name yields the group of the device node it leads to,
// not of the link. Every failure comes back as nullopt, which PermissionHint takes as the cue to
// try a relative name under /dev.
std::optional<uint32_t> DeviceGroupOf(const std::string &Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<uint32_t>(st.st_gid);
}

std::vector<uint32_t> ProcessGroupIds() {
    // The effective group is put in explicitly because getgroups is not bound to include it. It
    // may then appear twice, which does no harm to a caller that only searches the list.
    std::vector<uint32_t> ids{static_cast<uint32_t>(::getegid())};
    // With a size of zero getgroups writes nothing and just returns the number of groups, which
    // sizes the vector for the second call.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = ::getgroups(count, groups.data());
        // Bounded by what the second call returned, not by count: on failure it is -1, the loop
        // does not run and the effective group alone remains.
        for (int i = 0; i < got; ++i)
            ids.push_back(static_cast<uint32_t>(groups[static_cast<size_t>(i)]));
    }
    return ids;
}

namespace {

// Calls a getXXX_r function with a buffer that grows until the record fits.
template <typename Record, typename Call> bool LookUp(Record &Out, Call Lookup) {
    std::vector<char> buffer(1024);
    for (;;) {
        Record *found = nullptr;
        const int r = Lookup(&Out, buffer.data(), buffer.size(), &found);
        // ERANGE means the record did not fit. The size goes from 1024 by factors of four up to 16
        // MiB (1 << 24); if that is still too small, the lookup ends as not found instead of
        // growing without limit.
        if (r == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // These functions return 0 with a null result when there is no such record, so both
        // conditions are needed.
        return r == 0 && found != nullptr;
    }
}

} // namespace

std::optional<GroupRecord> LookUpGroup(uint32_t Gid) {
    group entry{};
    GroupRecord record;
    const bool found = LookUp(entry, [&](group *Out, char *Buffer, size_t Size, group **Found) {
        const int r = ::getgrgid_r(static_cast<gid_t>(Gid), Out, Buffer, Size, Found);
        // The record points into Buffer: copy it out before the buffer goes.
        if (r == 0 && *Found != nullptr) {
            record.Name = Out->gr_name ? Out->gr_name : "";
            // Reached only on the attempt that succeeds; an ERANGE attempt appends nothing, so a
            // retry cannot list members twice.
            for (char **member = Out->gr_mem; member && *member; ++member)
                record.Members.emplace_back(*member);
        }
        return r;
    });
    if (!found)
        return std::nullopt;
    return record;
}

std::optional<UserRecord> CurrentUser() {
    passwd entry{};
    UserRecord record;
    const bool found = LookUp(entry, [&](passwd *Out, char *Buffer, size_t Size, passwd **Found) {
        const int r = ::getpwuid_r(::geteuid(), Out, Buffer, Size, Found);
        if (r == 0 && *Found != nullptr) {
            record.Name = Out->pw_name ? Out->pw_name : "";
            record.PrimaryGroup = static_cast<uint32_t>(Out->pw_gid);
        }
        return r;
    });
    if (!found)
        return std::nullopt;
    return record;
}

std::vector<std::string> RunningPortGrabbers(const std::string &ProcRoot) {
    // As /proc/<pid>/comm spells them (at most 15 characters).
    static const char *const Known[] = {"ModemManager", "brltty",  "gpsd",    "minicom", "picocom",
                                        "putty",        "cutecom", "gtkterm", "moserial"};
    // One flag per entry of Known: several processes of the same program give one name, and the
    // result follows the table's order, not that of the directory.
    std::vector<bool> running(std::size(Known), false);
    std::error_code ec;
    fs::directory_iterator it(ProcRoot, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // /proc also holds entries that are not processes, such as "self" and "meminfo"; only
        // all-digit names are pids. The empty check is needed because all_of is true for an empty
        // range.
        if (pid.empty() ||
            !std::all_of(pid.begin(), pid.end(), [](char C) { return C >= '0' && C <= '9'; }))
            continue;
        // A process may end between the listing and the read: it is then simply absent.
        std::ifstream in(it->path() / "comm");
        std::string comm;
        if (!in || !std::getline(in, comm))
            continue;
        for (size_t i = 0; i < std::size(Known); ++i)
            if (comm == Known[i])
                running[i] = true;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(Known); ++i)
        if (running[i])
            names.emplace_back(Known[i]);
    return names;
}

namespace {

std::string Joined(const std::vector<std::string> &Items) {
    std::string text;
    for (const std::string &item : Items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string PortsText(const PortHintSource &Source) {
    // Calling an empty std::function throws, so a source left unset counts as one that found no
    // ports.
    const std::vector<std::string> ports =
        Source.Ports ? Source.Ports() : std::vector<std::string>{};
    return ports.empty() ? "brak portów szeregowych" : "dostępne porty: " + Joined(ports);
}

std::string PermissionHint(const std::string &Path, const PortHintSource &Source) {
    std::optional<uint32_t> gid = Source.DeviceGroup ? Source.DeviceGroup(Path) : std::nullopt;
    std::string node = Path;
    // The path is tried as given first, then under /dev: "ttyUSB0" becomes "/dev/ttyUSB0". node
    // keeps the name tried last, so that the ls command below shows a path that works from any
    // directory.
    if (!gid && !Path.empty() && Path.front() != '/' && Source.DeviceGroup) {
        node = "/dev/" + Path;
        gid = Source.DeviceGroup(node);
    }
    const std::optional<GroupRecord> group =
        gid && Source.Group ? Source.Group(*gid) : std::nullopt;
    if (!gid || !group || group->Name.empty())
        return "brak uprawnień do portu; poproś administratora o dostęp do niego";
    const std::string &name = group->Name;
    // Tested before any membership, so that the operator is never told to join group 0.
    if (*gid == 0)
        return "port należy do grupy " + name +
               ", dostępnej tylko dla administratora; poproś administratora o dostęp do portu";

    const std::vector<uint32_t> held =
        Source.ProcessGroups ? Source.ProcessGroups() : std::vector<uint32_t>{};
    // The process already holds the group, so joining it or logging in again would change nothing;
    // the node's own permissions are the next thing to look at.
    if (std::find(held.begin(), held.end(), *gid) != held.end())
        return "jesteś w grupie " + name +
               ", a mimo to brak dostępu; sprawdź prawa dostępu: ls -l " + node;

    const std::optional<UserRecord> user = Source.User ? Source.User() : std::nullopt;
    // The primary group is compared by id because the member list names supplementary members
    // only; a user whose primary group it is may be missing there.
    const bool listed = user && (user->PrimaryGroup == *gid ||
                                 std::find(group->Members.begin(), group->Members.end(),
                                           user->Name) != group->Members.end());
    // Groups are given to a session at login: a membership added since then is in the
    // database but not yet in this process.
    if (listed)
        return "jesteś w grupie " + name +
               ", ale ta sesja jeszcze jej nie ma; zaloguj się ponownie";
    if (!user || user->Name.empty())
        return "port należy do grupy " + name + "; dodaj użytkownika do grupy " + name +
               " i zaloguj się ponownie";
    // The -a matters: without it, usermod -G replaces the user's supplementary groups instead of
    // adding to them. For group "dialout" and user "operator" the command reads "sudo usermod -aG
    // dialout operator".
    return "port należy do grupy " + name + "; dodaj użytkownika do grupy " + name +
           " (sudo usermod -aG " + name + " " + user->Name + ") i zaloguj się ponownie";
}

// The programs found are only known to be running, not to hold this port, and the text claims no
// more than that.
std::string BusyHint(const PortHintSource &Source) {
    const std::vector<std::string> grabbers = RunningPortGrabbers(Source.ProcRoot);
    if (grabbers.empty())
        return "port jest zajęty przez inny program; zamknij program, który go używa";
    return "port jest zajęty przez inny program; działają programy, które zajmują porty "
           "szeregowe: " +
           Joined(grabbers);
}

} // namespace

std::string OpenFailureHint(const std::string &Path, int Errno, const PortHintSource &Source) {
    switch (Errno) {
    case EACCES:
    case EPERM:
        return PermissionHint(Path, Source);
    case EBUSY:
        return BusyHint(Source);
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return "nie ma takiego portu; " + PortsText(Source);
    case ENOTTY:
        return "to nie jest port szeregowy; " + PortsText(Source);
    default:
        return std::string();
    }
}

} // namespace platform
