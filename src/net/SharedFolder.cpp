#include "net/SharedFolder.h"

#include "platform/Mutex.h"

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

} // namespace mavora
