// The folder whose files the media sender serves: a process-wide setting
// that the service keeps up to date from its "Share Path". Empty = nothing
// is served.
//
// Threads: both calls may come from any thread.
#pragma once

#include <string>

namespace mavora {

void SetSharedFolder(std::string folder);
std::string GetSharedFolder();

} // namespace mavora
