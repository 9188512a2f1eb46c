// The folder whose files the media sender serves: a process-wide setting
// that the service keeps up to date from its "Share Path". Empty = nothing
// is served.
//
// Threads: both calls may come from any thread.
#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace mavora {

void SetSharedFolder(std::string folder);
std::string GetSharedFolder();

// Opens, for reading, the regular file `path` (absolute, local code page)
// names when it lies inside the shared folder, judged on its real path.
// The open itself walks beneath the folder (openat2 with RESOLVE_BENEATH),
// so a folder or link swapped in after the judgement cannot lead outside.
// The resolved path goes to *resolved. An invalid descriptor for anything
// not served: outside the folder, missing, not a regular file, or nothing
// shared.
UniqueFd OpenSharedFile(const std::string& path, std::string* resolved);

} // namespace mavora
