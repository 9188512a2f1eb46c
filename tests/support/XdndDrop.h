// A drag source for tests: drops a file on an X window with the X drag and
// drop protocol, the way a desktop file manager does, so a test can check what
// a person's drop does to a real program.
#pragma once

#include <string>

namespace mavora::test {

// `path` as a file manager hands it over: "file://" and the path with every
// byte other than letters, digits, "-._~" and "/" written as %XX.
std::string FileUri(const std::string& path);

// Drags `path` (one file) from a source window of our own to the root
// position (x, y) of `display` and drops it there. The target is `window`
// when it is not 0, else the top-level window under (x, y) that announces
// drops (XdndAware). The pointer is moved there first, as a person's drag
// leaves it. Each answer of the target is awaited at most `timeoutMs`; ""
// when the target took the file and said it finished, else what went wrong.
std::string XdndDropFile(
    const std::string& display, int x, int y, const std::string& path, unsigned long window = 0, int timeoutMs = 5000);

} // namespace mavora::test
