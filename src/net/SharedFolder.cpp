#include "net/SharedFolder.h"

#include "net/HttpRequest.h"
#include "platform/Mutex.h"
#include "platform/PathUtil.h"

#include <climits>
#include <cstdlib>

namespace mavora {

namespace {

Mutex& SharedFolderLock()
{
    static Mutex lock;
    return lock;
}

std::string& SharedFolderValue()
{
    static std::string folder; // guarded by SharedFolderLock()
    return folder;
}

} // namespace

void SetSharedFolder(std::string folder)
{
    MutexLock lock(SharedFolderLock());
    SharedFolderValue() = std::move(folder);
}

std::string GetSharedFolder()
{
    MutexLock lock(SharedFolderLock());
    return SharedFolderValue();
}

UniqueFd OpenSharedFile(const std::string& path, std::string* resolved)
{
    const std::string root = GetSharedFolder();
    std::string real;
    char realRoot[PATH_MAX];
    if (!ResolveInside(root, path, &real) || !realpath(root.c_str(), realRoot))
        return {};
    const std::string base = realRoot;
    // ResolveInside judged `real` to start with base and a separator (or
    // base is "/"); what follows is the path beneath the folder.
    UniqueFd fd = OpenServedFile(base, base == "/" ? real : real.substr(base.size()));
    if (fd && resolved)
        *resolved = real;
    return fd;
}

} // namespace mavora
