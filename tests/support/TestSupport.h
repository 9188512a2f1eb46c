// Helpers shared by the test programs.
#pragma once

#include <string>

namespace mavora::test {

// Folder where generated media lives (the build tree's test-media/).
std::string MediaFolder();

// Returns the path of test media `name` (a file name with its extension) in
// MediaFolder(), making it first with the ffmpeg command-line tool when it
// is not there yet. `ffmpegArgs` is everything between "ffmpeg -y" and the
// output path, e.g. "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264".
// The file is written under a temporary name and renamed, so tests running in
// parallel never see a half-written clip. Returns "" when ffmpeg fails.
std::string MakeMedia(const std::string& name, const std::string& ffmpegArgs);

// A fresh, empty temporary folder, removed with its content at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    // Writes `content` to Path()/relative (creating sub-folders); returns the full path.
    std::string WriteFile(const std::string& relative, const std::string& content) const;

private:
    std::string m_path;
};

// Runs a shell command; returns its exit status (-1 when it could not run).
int RunCommand(const std::string& command);

// Runs a shell command and returns what it printed on standard output.
std::string CaptureCommand(const std::string& command);

} // namespace mavora::test
