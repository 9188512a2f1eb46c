// UniqueFd: the sole owner of one file descriptor, closed when the owner
// goes (or on reset). Movable, not copyable; -1 means "none".
//
// Threads: like any value, one owner at a time; the descriptor number may be
// read (Get) by others while the owner keeps it open.
#pragma once

#include <unistd.h>
#include <utility>

namespace mavora {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_nFd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_nFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    int Get() const { return m_nFd; }
    bool Valid() const { return m_nFd >= 0; }
    explicit operator bool() const { return Valid(); }

    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(m_nFd, -1); }
    // Closes the held descriptor (if any) and holds `fd` instead.
    void Reset(int fd = -1)
    {
        int old = std::exchange(m_nFd, fd);
        if (old >= 0)
            ::close(old);
    }

private:
    int m_nFd = -1;
};

} // namespace mavora
