/*
 * Defines the three counters, which start at zero before main runs.
 */
#include "platform/LiveCounters.h"

namespace mavora {

std::atomic<int> g_nLivePackageData{0};
std::atomic<int> g_nLiveDataBuff{0};
std::atomic<int> g_nLiveVideoDemuxer{0};

} // namespace mavora
