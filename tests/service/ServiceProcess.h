// Runs the real mavora-service program for the tests, with an environment of
// their own and its standard output in a file.
#pragma once

#include <cerrno>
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

extern char** environ;

namespace mavora::test {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One run of the program with extra environment, its output in a file.
class Program {
public:
    // env: VAR=value pairs that replace or add to ours; NOTIFY_SOCKET is never inherited.
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile)
        : m_out(outFile)
    {
        std::vector<std::string> argv{SERVICE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            bool replaced = false;
            for (auto& add : env)
                if (kv.substr(0, kv.find('=') + 1) == add.substr(0, add.find('=') + 1))
                    replaced = true;
            if (!replaced && kv.rfind("NOTIFY_SOCKET=", 0) != 0)
                envs.push_back(kv);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> cenv;
        for (auto& e : envs)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        int rc = posix_spawn(&m_pid, SERVICE_PROGRAM, &actions, &attr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
            m_pid = -1;
    }
    ~Program()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            Wait(5000);
        }
    }
    // Exit code, or -1 on a time-out (the process is then still running).
    int Wait(int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    std::string Output() const { return ReadFile(m_out); }
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    std::string m_out;
    pid_t m_pid = -1;
    bool m_exited = false;
};

} // namespace mavora::test
