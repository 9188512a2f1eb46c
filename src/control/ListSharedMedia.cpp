#include "control/ListSharedMedia.h"

#include "platform/PathUtil.h"
#include "platform/UniqueFd.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Scans the open folder `dirFd` whose text is `folder`; links are listed
// only when they resolve inside `root`, the shared folder.
void ScanFolder(mavora::UniqueFd dirFd, const std::string& root, const std::string& folder,
                std::vector<std::string>& list)
{
    DIR* dir = fdopendir(dirFd.Get());
    if (!dir)
        return;
    dirFd.Release(); // closedir closes it
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        std::string path = folder + "/" + name;
        if (type == DT_DIR) {
            // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
            mavora::UniqueFd sub(openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub)
                ScanFolder(std::move(sub), root, path, list);
            continue;
        }
        if (type == DT_LNK) {
            struct stat target;
            if (fstatat(dirfd(dir), name, &target, 0) != 0 || !S_ISREG(target.st_mode))
                continue; // a link to a folder, a dangling link or a special file
            if (IsMediaFileName(name) && !mavora::ResolveInside(root, path))
                continue; // a file outside the share is not served, so not listed either
        } else if (type != DT_REG) {
            continue;
        }
        if (IsMediaFileName(name))
            list.push_back(std::move(path));
    }
    closedir(dir);
}

} // namespace

bool IsMediaFileName(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot) + ".";
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return std::strstr(MEDIA_EXTENSIONS, extension.c_str()) != nullptr;
}

void ListSharedMedia(const std::string& folder, std::vector<std::string>& list)
{
    // No folder shares nothing (a fresh install has none set).
    if (folder.empty())
        return;
    mavora::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return;
    ScanFolder(std::move(fd), folder, folder, list);
}

namespace mavora {

std::string PlayerCatalogueFolder()
{
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? home : "";
    if (folder.empty()) {
        if (const passwd* pw = getpwuid(geteuid()))
            folder = pw->pw_dir;
    }
    return folder + "/DOZudevuve";
}

} // namespace mavora
