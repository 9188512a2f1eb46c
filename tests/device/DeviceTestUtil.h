// Runs programs for the device tests: mavora-device, the real service, and
// its stand-in player, each with an environment of its own.
#pragma once

#include "ChildProcess.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace mavora::test {

using Process = ChildProcess;

// What one run of a command gave.
struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& scratch, int timeoutMs = 30000)
{
    Process p(program, args, env, scratch + "/tool.out", scratch + "/tool.err");
    RunResult r;
    r.code = p.Wait(timeoutMs);
    r.out = p.Out();
    r.err = p.Err();
    return r;
}

} // namespace mavora::test
