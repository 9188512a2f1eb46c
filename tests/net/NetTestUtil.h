// Small helpers of the network tests: waiting on a condition with a deadline
// and a client connection that collects what it receives. Plain loopback
// sockets are in tests/support/Loopback.h.
#pragma once

#include "net/PackageConnection.h"
#include "net/TcpConnection.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace mavora::test {

// Polls `condition` every millisecond until it holds or `timeoutMs` passed.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    int64_t deadline = GetMonotonicMicros() + int64_t(timeoutMs) * 1000;
    while (!condition()) {
        if (GetMonotonicMicros() > deadline)
            return condition();
        SleepMs(1);
    }
    return true;
}

// A "kB" field of /proc/<pid>/status (VmRSS, VmSize, ...); 0 when absent.
inline long ProcStatusKiB(const std::string& pid, const std::string& key)
{
    std::ifstream in("/proc/" + pid + "/status");
    std::string word;
    long value = 0;
    while (in >> word) {
        if (word == key + ":") {
            in >> value;
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

// A client that keeps every byte it receives.
class ByteCollector : public TcpConnection {
public:
    ~ByteCollector() override { Join(); }
    std::unique_ptr<TcpConnection> CreateNew() override { return std::make_unique<ByteCollector>(); }
    int OnRecvData(const uint8_t* bytes, int n) override
    {
        MutexLock lock(m_lock);
        m_bytes.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        return 0;
    }
    std::string Bytes()
    {
        MutexLock lock(m_lock);
        return m_bytes;
    }
    size_t Count()
    {
        MutexLock lock(m_lock);
        return m_bytes.size();
    }

private:
    Mutex m_lock;
    std::string m_bytes;
};

// A client that keeps every whole package it receives.
class PackageCollector : public PackageConnection {
public:
    ~PackageCollector() override { Join(); }
    int OnPackage(const uint8_t* data, uint32_t total) override
    {
        MutexLock lock(m_lock);
        m_packages.emplace_back(data, data + total);
        return 0;
    }
    std::vector<std::vector<uint8_t>> Packages()
    {
        MutexLock lock(m_lock);
        return m_packages;
    }
    size_t Count()
    {
        MutexLock lock(m_lock);
        return m_packages.size();
    }

private:
    Mutex m_lock;
    std::vector<std::vector<uint8_t>> m_packages;
};

} // namespace mavora::test
