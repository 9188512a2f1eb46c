/*
 * Follows the /proc/self/exe link to the running executable and cuts the folder off that path, so
 * an unreadable link leaves both results empty.
 */
#include "platform/ProgramFolder.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace mavora {

std::string GetProgramPath()
{
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    // readlink adds no terminator, yet realpath needs one.
    buf[n] = '\0';
    char resolved[PATH_MAX + 1];
    if (realpath(buf, resolved))
        return resolved;
    return std::string(buf, static_cast<size_t>(n));
}

std::string GetProgramFolder()
{
    std::string path = GetProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace mavora
