// The per-user settings store of a program: an INI file at
// ${XDG_CONFIG_HOME:-$HOME/.config}/share play/<program>/settings.ini.
//
// Reads go through a small INI reader of our own that takes lines of any
// length (a long folder path reads back whole). A write rewrites the whole file into a temporary
// file beside it, flushes it to disk and renames it over the old one, so a
// crash or a failed write never leaves a half-written file: the old settings
// stay intact until the new ones are complete.
//
// Values are stored with a few escapes (backslash, line breaks, tabs, comment
// characters and blanks at either end) so that any text, a folder path with a
// trailing blank or a ';' for instance, reads back exactly as written.
#pragma once

#include <map>
#include <string>

namespace mavora {

inline constexpr const char* kSettingsProfileKey = "share play";
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kSettingsSharePath = "Share Path";

class SettingsStore {
public:
    // program: the program's own name, the folder below "share play".
    explicit SettingsStore(std::string program);

    // The value, or the empty text when the file, the section or the key is
    // missing.
    std::string GetString(const std::string& section, const std::string& key) const;

    // Stores one value; returns false (and leaves the old file as it was)
    // when the folder or the file cannot be written.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);

    const std::string& FilePath() const { return m_strPath; }

    // Folder of all the programs' settings: ${XDG_CONFIG_HOME:-$HOME/.config}/share play.
    static std::string ProfileFolder();

    // Test hook: when set, a write fails after this many bytes of the new
    // file have been written (simulates a full disk). -1 = off.
    static void SetWriteFailureAfterForTest(long bytes);

private:
    using Sections = std::map<std::string, std::map<std::string, std::string>>;
    bool Load(Sections& out) const;

    std::string m_strPath; // immutable after construction
};

// The user's configuration folder: ${XDG_CONFIG_HOME:-$HOME/.config}.
std::string ConfigHome();

// Escaping used for stored values (exposed for tests).
std::string EscapeSettingValue(const std::string& value);
std::string UnescapeSettingValue(const std::string& stored);

} // namespace mavora
