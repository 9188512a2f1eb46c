// Processes of this machine: the /proc scan, the executable of a process, and
// the start of a program in the background.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mavora {

// Identifiers of all processes, ascending (the numeric entries of /proc).
std::vector<pid_t> ListProcessIds();

// Full path of the executable of `pid` (readlink of /proc/<pid>/exe), or
// nothing when the process is gone, a zombie or not ours to inspect.
std::optional<std::string> ProcessExecutable(pid_t pid);

// Start time of `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat),
// or 0 when the process does not exist. Together with the pid it names one
// process for good: a reused pid has another start time.
uint64_t ProcessStartTime(pid_t pid);

// True while `pid` exists and has not exited (a zombie counts as exited).
bool ProcessIsRunning(pid_t pid);

// Starts `path` with no arguments but its own name, this process's
// environment and current folder, in a session of its own (so a control-C in
// our console does not reach it), with default signal handling and no file
// descriptors but 0, 1 and 2. Returns 0 and stores the new pid, or the errno
// of the failure (ENOENT = 2 when there is no such program).
int SpawnDetached(const std::string& path, pid_t* pid);

// Raises this process's soft limit of open descriptors to its hard limit, so
// a server is bounded by its own connection caps rather than by the usual
// 1024. Returns the soft limit in force afterwards.
uint64_t RaiseDescriptorLimit();

// Threads started after this call get stacks of `bytes` instead of the C
// library's usual 8 MiB. A server that starts two threads per connection
// wants stacks small enough for the C library to keep those of ended threads
// for the next ones (it keeps about 40 MiB of them): otherwise every
// connection maps a fresh stack and unmaps an old one, and those two calls
// with their TLB flushes cost the server most of its time. Call before any
// thread starts; false when the C library refused.
bool SetThreadStackSize(size_t bytes);
// Room for the deepest work a service thread does (a demuxer probing a
// file decodes a few frames on the connection's thread).
constexpr size_t kServerThreadStackBytes = size_t(2) << 20;

// Reaps the programs started by SpawnDetached that have exited since, so a
// player that ends leaves no zombie behind in a long-running service.
void ReapSpawnedChildren();

} // namespace mavora
