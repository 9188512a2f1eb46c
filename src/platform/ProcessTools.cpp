/*
 * Reads process facts from /proc, starts detached programs and adjusts limits of the calling
 * process. The start-time and running checks share one parser of the stat file and treat an
 * unreadable file as no such process. SpawnDetached records each child in g_spawned, and
 * ReapSpawnedChildren must be called now and then to collect those that have ended, or they stay
 * zombies.
 */
#include "platform/ProcessTools.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mavora {

namespace {

std::mutex g_spawnedLock;          // guards g_spawned
std::vector<pid_t> g_spawned;      // started by SpawnDetached, not yet reaped

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold blanks and parentheses: field 3 (the state) is element 0.
std::vector<std::string> StatFields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // The last parenthesis ends the name: for "42 (a) b) S 1" the rest is " S 1", where the first
    // one would have cut inside the name.
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    return fields;
}

} // namespace

std::vector<pid_t> ListProcessIds()
{
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (!dir)
        return pids;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Numeric entries are the processes; others such as "self" are skipped here, and mixed
        // names by the end check below.
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        long value = std::strtol(name, &end, 10);
        if (*end == '\0' && value > 0)
            pids.push_back(static_cast<pid_t>(value));
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<std::string> ProcessExecutable(pid_t pid)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buf(4096, '\0');
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // counts as cut off and gives nothing.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

uint64_t ProcessStartTime(pid_t pid)
{
    std::vector<std::string> fields = StatFields(pid);
    // Start time is field 22 and element 0 is field 3, hence index 19. It counts clock ticks since
    // boot, and 0 stands for unknown.
    constexpr size_t kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex)
        return 0;
    return std::strtoull(fields[kStartTimeIndex].c_str(), nullptr, 10);
}

// A zombie keeps its stat file until its parent reaps it, so the file's existence alone does not
// prove that the process runs.
bool ProcessIsRunning(pid_t pid)
{
    std::vector<std::string> fields = StatFields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

int SpawnDetached(const std::string& path, pid_t* pid)
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    // The posix_spawn family returns the error number instead of setting errno, so it can be
    // passed straight on.
    if (int err = posix_spawnattr_init(&attr))
        return err;
    if (int err = posix_spawn_file_actions_init(&actions)) {
        posix_spawnattr_destroy(&attr);
        return err;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child gets its own session, away from our terminal. Blocked and ignored signals would
    // survive the exec, so the mask is emptied and every signal is set back to its default.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The new program inherits none of our sockets or files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // argv needs writable characters, which the const path cannot give.
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    pid_t child = 0;
    int err = posix_spawn(&child, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0)
        return err;
    {
        // Recorded only after a successful start, so the list holds real children of ours.
        std::lock_guard<std::mutex> lock(g_spawnedLock);
        g_spawned.push_back(child);
    }
    if (pid)
        *pid = child;
    return 0;
}

// Lifts the soft limit to the hard one, which needs no privilege. Returns the limit in force
// afterwards, the old one if raising failed, or 0 if it could not be read.
uint64_t RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

// Changes the default for threads created later without a size of their own; running threads keep
// theirs. A size below the system minimum is refused and gives false.
bool SetThreadStackSize(size_t bytes)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const bool set = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                     pthread_setattr_default_np(&attributes) == 0;
    pthread_attr_destroy(&attributes);
    return set;
}

// Waits for each recorded pid separately, so the exit status of other children is left to whoever
// started them. WNOHANG gives 0 for a child still running, which stays in the list.
void ReapSpawnedChildren()
{
    std::lock_guard<std::mutex> lock(g_spawnedLock);
    std::erase_if(g_spawned, [](pid_t child) {
        pid_t r = waitpid(child, nullptr, WNOHANG);
        // Reaped now, or no longer ours to wait for (reaped elsewhere).
        return r == child || (r < 0 && errno == ECHILD);
    });
}

} // namespace mavora
