// Process-wide counts of live PackageData, DataBuff and VideoDemuxer objects.
// They feed one diagnostic trace of the TCP listener and nothing else.
#pragma once

#include <atomic>

namespace mavora {

extern std::atomic<int> g_nLivePackageData;
extern std::atomic<int> g_nLiveDataBuff;
extern std::atomic<int> g_nLiveVideoDemuxer;

} // namespace mavora
