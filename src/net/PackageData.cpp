/*
 * Holds one package at a time in a buffer that Reserve enlarges, Append fills and Reset empties
 * without giving up the memory.
 */
#include "net/PackageData.h"

#include "platform/LiveCounters.h"

#include <cstring>

PackageData::PackageData(uint32_t capacity) : m_nCapacity(capacity), m_pData(new uint8_t[capacity])
{
    ++mavora::g_nLivePackageData;
}

PackageData::~PackageData()
{
    --mavora::g_nLivePackageData;
}

void PackageData::Reset()
{
    m_nTotal = 0;
    m_nUsed = 0;
}

void PackageData::Reserve(uint32_t total)
{
    if (m_pData && total <= m_nCapacity)
        return;
    // A total of 20000 on the initial 10240 bytes gives 30240, so later packages up to that size
    // need no allocation.
    uint32_t capacity = total + kGrowthSlack;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (m_pData && m_nUsed > 0)
        std::memcpy(grown.get(), m_pData.get(), m_nUsed);
    m_pData = std::move(grown);
    m_nCapacity = capacity;
}

bool PackageData::Append(const uint8_t* bytes, uint32_t n)
{
    // Written as a subtraction because m_nUsed + n could wrap around in 32 bits.
    if (!m_pData || n > m_nCapacity - m_nUsed)
        return false;
    if (n > 0)
        std::memcpy(m_pData.get() + m_nUsed, bytes, n);
    m_nUsed += n;
    return true;
}

void PackageData::Free()
{
    m_pData.reset();
    m_nCapacity = 0;
    m_nUsed = 0;
    m_nTotal = 0;
}
