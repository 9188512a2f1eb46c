/*
 * Prepares files and runs shell commands for tests. MakeMedia looks for a clip in the media folder
 * and, when it is missing or empty, has RunCommand start ffmpeg on a temporary name that takes the
 * final name only on success. TempDir ties the files WriteFile creates to its own lifetime.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mavora::test {

std::string MediaFolder()
{
    // An unset or empty variable selects the compiled-in default.
    const char* dir = std::getenv("MAVORA_TEST_MEDIA");
    std::string folder = dir && dir[0] ? dir : MAVORA_TEST_MEDIA_DEFAULT;
    fs::create_directories(folder);
    return folder;
}

int RunCommand(const std::string& command)
{
    int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    // An exit with 3 returns 3; a shell ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CaptureCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string MakeMedia(const std::string& name, const std::string& ffmpegArgs)
{
    std::string path = MediaFolder() + "/" + name;
    if (fs::exists(path) && fs::file_size(path) > 0)
        return path;
    std::string ext = fs::path(name).extension().string();
    // Staying in the media folder keeps the rename within one directory, the process id separates
    // parallel tests, and the kept extension lets ffmpeg choose the container.
    std::string tmp = MediaFolder() + "/.tmp-" + std::to_string(getpid()) + "-" + fs::path(name).stem().string() + ext;
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpegArgs + " '" + tmp + "'";
    if (RunCommand(cmd) != 0) {
        fs::remove(tmp);
        return {};
    }
    fs::rename(tmp, path);
    return path;
}

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "mavora-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    m_path = made ? made : tmpl;
}

TempDir::~TempDir()
{
    // With an error_code, a failed removal does not throw from the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& content) const
{
    fs::path full = fs::path(m_path) / relative;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
}

} // namespace mavora::test
