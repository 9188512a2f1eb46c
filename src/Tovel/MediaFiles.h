// What the player's window asks of the file system: the local file a command
// line or a dropped item names, the neighbours of a file in its folder (for
// previous and next), and the text of the time display.
//
// Threads: pure functions over the file system; any thread.
#pragma once

#include <optional>
#include <string>

namespace mavora {

// The local path an argument names: a path (made absolute against the
// current folder) or a file:// URI (host empty or "localhost", %XX escapes
// decoded). Nothing for an empty text, another URI scheme, a remote host or
// a path that names no regular file.
std::optional<std::string> LocalMediaPath(const std::string& argument);

// The media file before (direction < 0) or after (direction > 0) `current`
// in its folder, in byte order of the names, among the regular files whose
// extension the shared catalogue lists. Empty when there is none or the
// folder cannot be read.
std::string NeighbourMediaFile(const std::string& current, int direction);

// "m:ss / m:ss", or "h:mm:ss / h:mm:ss" once the duration reaches an hour;
// elapsed alone when the duration is unknown (0). Negative values count as 0.
std::string FormatPlayTime(int elapsedSeconds, int durationSeconds);

} // namespace mavora
