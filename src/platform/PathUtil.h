// Containment of outside-named paths in a served folder.
#pragma once

#include <string>

namespace mavora {

// Resolves `path` on the file system (symbolic links, ".", "..", repeated
// separators) and tells whether the result lies inside the folder `root`
// (itself resolved), judged at a folder boundary: "/srv/media2/x" is not
// inside "/srv/media". Both must exist. An empty root contains nothing.
// On success the resolved path is stored in *resolved when given.
bool ResolveInside(const std::string& root, const std::string& path, std::string* resolved = nullptr);

} // namespace mavora
