/*
 * Resolves media arguments to local files, finds a file's neighbours by listing its folder anew on
 * each call, and formats play times. No state is kept between calls, so a neighbour reflects the
 * folder as it is at that moment. Both file lookups share one test that follows symbolic links, so
 * a link to a regular file counts as one.
 */
#include "Tovel/MediaFiles.h"

#include "control/ListSharedMedia.h"
#include "platform/PercentDecode.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mavora {

namespace {

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Minutes wrap at 60 only when hours are shown: 3725 seconds give "1:02:05" with hours and "62:05"
// without.
std::string Clock(int seconds, bool withHours)
{
    char text[32];
    if (withHours)
        std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

} // namespace

std::optional<std::string> LocalMediaPath(const std::string& argument)
{
    if (argument.empty())
        return std::nullopt;
    std::string path = argument;
    const std::string scheme = "file://";
    if (argument.compare(0, scheme.size(), scheme) == 0) {
        const std::string rest = argument.substr(scheme.size());
        const size_t slash = rest.find('/');
        if (slash == std::string::npos)
            return std::nullopt;
        const std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            return std::nullopt;
        // Decoding starts at the slash after the host, so the result is an absolute path. A text
        // that can't be decoded names no file.
        std::optional<std::string> decoded = mavora::PercentDecode(rest.substr(slash));
        if (!decoded)
            return std::nullopt;
        path = *decoded;
    } else if (argument.find("://") != std::string::npos && argument.find('/') > argument.find("://")) {
        return std::nullopt; // another scheme
    }
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return std::nullopt;
        path = std::string(cwd) + "/" + path;
    }
    if (!IsRegularFile(path))
        return std::nullopt;
    return path;
}

// Does not wrap around: before the first and after the last name the result is empty. With "a.mp3"
// and "c.mp3" in the folder, "b.mp3" leads to "c.mp3" forwards and "a.mp3" backwards, whether or
// not it exists. A path without a slash gives nothing, as its folder is unknown.
std::string NeighbourMediaFile(const std::string& current, int direction)
{
    const size_t slash = current.rfind('/');
    if (slash == std::string::npos || direction == 0)
        return {};
    // For a file directly under the root the part before the slash is empty, so the root is named
    // explicitly; the return below avoids a doubled slash for the same case.
    const std::string folder = slash == 0 ? "/" : current.substr(0, slash);
    const std::string name = current.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return {};
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n != name && IsMediaFileName(n) && IsRegularFile(folder + "/" + n))
            names.push_back(n);
    }
    closedir(dir);
    // readdir gives no useful order, and the binary searches below need sorted names.
    std::sort(names.begin(), names.end());
    // The current file may be gone or not be a media file: its place in the
    // order decides all the same.
    const auto after = std::upper_bound(names.begin(), names.end(), name);
    std::string pick;
    if (direction > 0 && after != names.end())
        pick = *after;
    else if (direction < 0) {
        const auto before = std::lower_bound(names.begin(), names.end(), name);
        if (before != names.begin())
            pick = *std::prev(before);
    }
    return pick.empty() ? std::string() : (folder == "/" ? "/" : folder + "/") + pick;
}

std::string FormatPlayTime(int elapsedSeconds, int durationSeconds)
{
    const int elapsed = std::max(elapsedSeconds, 0);
    const int duration = std::max(durationSeconds, 0);
    // Both halves share one format, so 65 of 3725 seconds reads "0:01:05 / 1:02:05".
    const bool hours = duration >= 3600 || elapsed >= 3600;
    if (duration == 0)
        return Clock(elapsed, hours);
    return Clock(elapsed, hours) + " / " + Clock(duration, hours);
}

} // namespace mavora
