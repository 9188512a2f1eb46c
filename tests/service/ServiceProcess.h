// Runs the real mavora-service program for the tests, with an environment of
// their own and its standard output in a file.
#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace mavora::test {

inline std::string ReadFile(const std::string& path)
{
    return ReadWhole(path);
}

// One run of the service program; its standard error stays the test's.
class Program : public ChildProcess {
public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile)
        : ChildProcess(SERVICE_PROGRAM, args, env, outFile)
    {
    }
    std::string Output() const { return Out(); }
};

} // namespace mavora::test
