/*
 * Reads and writes INI settings with no cache: a lookup parses the whole file again, and a store
 * parses it, changes one entry and writes the whole map back. What lands on disk is therefore the
 * sorted map alone, so comment lines and the earlier order of entries are gone after the first
 * store. EscapeSettingValue and UnescapeSettingValue must stay exact opposites, because ParseIni
 * trims blanks and cuts comments before it undoes the escapes.
 */
#include "platform/Settings.h"

#include "platform/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mavora {

namespace {

// Byte count at which WriteAll gives up, for tests; negative means no limit. One value serves the
// whole process.
std::atomic<long> g_failAfter{-1};

// Creates each missing level from the left: for "/a/b" the prefixes are "" (skipped), "/a" and
// "/a/b". EEXIST is accepted, even where a plain file has the name, so the closing stat is what
// proves the path is a folder.
bool MakeFolders(const std::string& path)
{
    // mkdir -p, 0700 for what we create: settings are private to the user.
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        partial = path.substr(0, next);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        pos = next + 1;
    }
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes all of data or returns false. write may take fewer bytes than asked, so the loop goes on
// from done, and a signal (EINTR) just repeats the call.
bool WriteAll(int fd, const std::string& data)
{
    long failAfter = g_failAfter.load();
    size_t limit = data.size();
    if (failAfter >= 0 && static_cast<size_t>(failAfter) < limit)
        limit = static_cast<size_t>(failAfter);
    size_t done = 0;
    while (done < limit) {
        ssize_t n = write(fd, data.data() + done, limit - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    // The test limit cut the data short: report it as a full disk.
    if (limit < data.size()) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

std::string TrimBlanks(const std::string& text)
{
    static const char* const kBlanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Cuts an inline comment: a ';' that follows a blank (an escaped "\;" is a
// value character).
std::string CutInlineComment(const std::string& value)
{
    // The scan starts at 1 because it looks one character back. For "10 ; minutes" it returns "10
    // ", whose blank the caller trims; "a;b" stays whole.
    for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return value.substr(0, i);
    return value;
}

// Reads the INI text line by line, with no limit on the length of a line:
// "[section]", "name = value" (or "name: value"), comment lines starting
// with ';' or '#', blank lines; anything else is skipped.
void ParseIni(std::istream& in, std::map<std::string, std::map<std::string, std::string>>& out)
{
    std::string line;
    std::string section;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3); // a byte-order mark written by an editor
        first = false;
        std::string text = TrimBlanks(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            if (close != std::string::npos)
                section = text.substr(1, close - 1);
            continue;
        }
        // The first '=' or ':' ends the name, so a value may hold either: "path = a:b" gives
        // "a:b".
        size_t equals = text.find_first_of("=:");
        if (equals == std::string::npos)
            continue;
        std::string name = TrimBlanks(text.substr(0, equals));
        std::string value = TrimBlanks(CutInlineComment(text.substr(equals + 1)));
        // A repeated name overwrites the earlier value; names before the first section heading
        // land under the empty section.
        out[section][name] = UnescapeSettingValue(value);
    }
}

} // namespace

std::string EscapeSettingValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Inner spaces survive the trim in ParseIni, so only the first and last are escaped: " a
        // b" is stored as "\sa b".
        bool atEdge = (i == 0 || i + 1 == value.size());
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case ';': out += "\\;"; break;
        case '#': out += "\\#"; break;
        case ' ':
            if (atEdge)
                out += "\\s";
            else
                out += ' ';
            break;
        default: out += c; break;
        }
    }
    return out;
}

std::string UnescapeSettingValue(const std::string& stored)
{
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        char c = stored[i];
        // A lone backslash at the very end has nothing to escape and stays as it is.
        if (c != '\\' || i + 1 == stored.size()) {
            out += c;
            continue;
        }
        char e = stored[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        default: out += e; break; // \\ \; \# and anything unknown: the character itself
        }
    }
    return out;
}

SettingsStore::SettingsStore(std::string program)
    : m_strPath(ProfileFolder() + "/" + program + "/settings.ini")
{
}

std::string ConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.config";
}

std::string SettingsStore::ProfileFolder()
{
    return ConfigHome() + "/" + kSettingsProfileKey;
}

void SettingsStore::SetWriteFailureAfterForTest(long bytes)
{
    g_failAfter.store(bytes);
}

bool SettingsStore::Load(Sections& out) const
{
    std::ifstream in(m_strPath, std::ios::binary);
    if (!in)
        return false;
    ParseIni(in, out);
    return true;
}

std::string SettingsStore::GetString(const std::string& section, const std::string& key) const
{
    Sections sections;
    if (!Load(sections))
        return {};
    auto s = sections.find(section);
    if (s == sections.end())
        return {};
    auto v = s->second.find(key);
    return v == s->second.end() ? std::string() : v->second;
}

bool SettingsStore::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    size_t slash = m_strPath.rfind('/');
    std::string folder = m_strPath.substr(0, slash);
    if (!MakeFolders(folder))
        return false;

    Sections sections;
    Load(sections);
    sections[section][key] = value;

    std::string text;
    for (const auto& [name, values] : sections) {
        text += "[" + name + "]\n";
        for (const auto& [k, v] : values)
            text += k + " = " + EscapeSettingValue(v) + "\n";
        text += "\n";
    }

    // The temporary file is in the target's own folder because rename cannot cross file systems.
    std::string tmp = folder + "/.settings.ini.XXXXXX";
    UniqueFd fd(mkstemp(tmp.data()));
    if (!fd)
        return false;
    // The data is flushed before the rename, or a crash could leave the new name on an empty file.
    // Release hands the descriptor over, so that the destructor does not close it twice, and a
    // failed close counts as a failed write.
    bool ok = WriteAll(fd.Get(), text) && fsync(fd.Get()) == 0;
    ok = (close(fd.Release()) == 0) && ok;
    if (ok)
        ok = rename(tmp.c_str(), m_strPath.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        fsync(dir.Get());
    return true;
}

} // namespace mavora
