// A program started by a test with an environment of its own, its output in
// files; killed at destruction if it still runs.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; the constructor below walks it to build
// the child's environment.
extern char** environ;

namespace mavora::test {

// A file that cannot be opened gives an empty string, so a test may poll for output before the
// child has created the file.
inline std::string ReadWhole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Owns one child process from spawn to reaping. It cannot be copied, because two owners would both
// signal and reap the same pid.
class ChildProcess {
public:
    // env: VAR=value pairs that replace or add to ours (NOTIFY_SOCKET is
    // never inherited). Standard input is /dev/null, standard output goes to
    // outFile, standard error to errFile (ours when empty).
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& outFile, const std::string& errFile = {})
        : m_out(outFile), m_err(errFile)
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        // The pointers lead into the strings of argv, which therefore must not change until
        // posix_spawn has returned. The same holds for envs and cenv.
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            // With an inherited NOTIFY_SOCKET the child would report its state to whatever manager
            // runs the tests. A test that wants the variable passes it in env, which is appended
            // after this filter.
            bool replaced = kv.rfind("NOTIFY_SOCKET=", 0) == 0;
            for (auto& add : env)
                replaced = replaced || kv.substr(0, kv.find('=') + 1) == add.substr(0, add.find('=') + 1);
            if (!replaced)
                envs.push_back(kv);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> cenv;
        for (auto& e : envs)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!m_err.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        // A child inherits the signal mask of the thread that spawns it. The empty mask makes sure
        // SIGTERM or SIGINT from a test is not held back; without the flag set below, the mask
        // would be ignored.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        // posix_spawn does not search PATH, so program has to be a path. After a failure the pid
        // is unspecified, hence the explicit -1, which makes Started() false and Wait() return at
        // once.
        if (posix_spawn(&m_pid, program.c_str(), &actions, &attr, cargv.data(), cenv.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~ChildProcess()
    {
        // Once reaped, the pid may belong to another process, so only a child not yet waited for
        // is killed. The Wait that follows reaps it and leaves no zombie.
        if (m_pid > 0 && !m_bExited) {
            kill(m_pid, SIGKILL);
            Wait(5000);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Exit code (128 + signal when killed), or -1 on a time-out (still running).
    int Wait(int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_pid > 0) {
            int status = 0;
            // WNOHANG gives 0 while the child runs. The deadline is checked after this look, so
            // even a time-out of 0 notices a child that has already ended.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_bExited = true;
                // A child killed by SIGKILL (9) gives 128 + 9 = 137, the way a shell reports it.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    std::string Out() const { return ReadWhole(m_out); }
    std::string Err() const { return m_err.empty() ? std::string() : ReadWhole(m_err); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_bExited = false;
};

} // namespace mavora::test
