/*
 * Holds a zero-initialised private copy, at least one byte even when n is 0, and counts live
 * instances.
 */
#include "net/DataBuff.h"

#include "platform/LiveCounters.h"

#include <cstring>

DataBuff::DataBuff(const uint8_t* bytes, uint32_t n) : m_pData(new uint8_t[n > 0 ? n : 1]()), m_nLength(n)
{
    if (bytes && n > 0)
        std::memcpy(m_pData.get(), bytes, n);
    ++mavora::g_nLiveDataBuff;
}

DataBuff::~DataBuff()
{
    --mavora::g_nLiveDataBuff;
}
