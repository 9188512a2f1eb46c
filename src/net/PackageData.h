// PackageData: the buffer in which the receive side assembles one package.
// It grows to the announced length (plus some slack) and keeps its capacity
// from one package to the next.
//
// Threads: owned by one reassembler, used by its feeding thread only.
#pragma once

#include <cstdint>
#include <memory>

class PackageData {
public:
    static constexpr uint32_t kInitialCapacity = 10240;
    // Slack added when the buffer grows, so a run of slightly larger
    // packages does not reallocate for each one.
    static constexpr uint32_t kGrowthSlack = 10240;

    explicit PackageData(uint32_t capacity = kInitialCapacity);
    ~PackageData();
    PackageData(const PackageData&) = delete;
    PackageData& operator=(const PackageData&) = delete;

    // total = used = 0; the capacity stays.
    void Reset();
    // Makes room for `total` bytes: allocates when freed, grows to
    // total + slack (keeping the content) when smaller.
    void Reserve(uint32_t total);
    // Copies n bytes at the end; false (nothing copied) when they do not fit.
    bool Append(const uint8_t* bytes, uint32_t n);
    // Frees the buffer (capacity 0).
    void Free();

    uint32_t m_nTotal = 0;    // announced length of the package being assembled
    uint32_t m_nUsed = 0;     // bytes held so far
    uint32_t m_nCapacity = 0; // size of m_pData
    std::unique_ptr<uint8_t[]> m_pData;
};
