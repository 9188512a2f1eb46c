/*
 * Resolves both paths with realpath, then compares them as text at a folder boundary.
 */
#include "platform/PathUtil.h"

#include <climits>
#include <cstdlib>

namespace mavora {

namespace {

// Fails when any component is missing, leaving `out` untouched.
bool Resolve(const std::string& path, std::string& out)
{
    char buf[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buf))
        return false;
    out = buf;
    return true;
}

} // namespace

bool ResolveInside(const std::string& root, const std::string& path, std::string* resolved)
{
    std::string realRoot;
    std::string realPath;
    if (root.empty() || !Resolve(root, realRoot) || !Resolve(path, realPath))
        return false;
    bool inside;
    // The root folder needs its own case: the boundary test below would look for '/' at index 1 of
    // "/srv" and find 's'.
    if (realRoot == "/")
        inside = true;
    else
        inside = realPath == realRoot ||
                 (realPath.size() > realRoot.size() && realPath.compare(0, realRoot.size(), realRoot) == 0 &&
                  realPath[realRoot.size()] == '/');
    if (inside && resolved)
        *resolved = realPath;
    return inside;
}

} // namespace mavora
