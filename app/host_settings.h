#pragma once
// The standalone program's device choices and settings.ini, the file that
// keeps them between runs. settings.ini is a private-profile file: sections
// "audio" and "midi", "key=value" lines, names compared without letter case,
// blanks around names and values dropped, one pair of enclosing quotes
// removed, the first occurrence of a key winning, ";" and "#" lines ignored.
// Text values hold at most 99 bytes, read and written; a name that the rules
// above would change is written in double quotes so it reads back as it was.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qrvn::app {

// Audio back ends the driver setting selects.
enum : uint32_t { kDriverAlsaPulse = 0, kDriverJack = 1 };

inline constexpr const char* kDefaultDeviceName = "Default Device";
inline constexpr const char* kMidiOff = "off";
inline constexpr const char* kAllMidiInputs = "all inputs (merged)";

struct HostSettings {
  std::string audioInputDevice = kDefaultDeviceName;
  std::string audioOutputDevice = kDefaultDeviceName;
  std::string midiInput = kMidiOff;
  std::string midiOutput = kMidiOff;
  uint32_t driver = kDriverAlsaPulse;
  uint32_t sampleRate = 44100;
  uint32_t bufferSize = 512;
  uint32_t midiInputChannel = 0;   // 0 = all, 1..16
  uint32_t midiOutputChannel = 0;  // 0 = all, 1..16
  uint32_t audioInputLeft = 1, audioInputRight = 2;
  uint32_t audioOutputLeft = 1, audioOutputRight = 2;

  friend bool operator==(const HostSettings&, const HostSettings&) = default;
};

// Text values of settings.ini hold at most this many bytes.
inline constexpr size_t kMaxSettingTextBytes = 99;
// A MIDI input list names at most this many ports.
inline constexpr size_t kMaxMidiInputs = 16;

// The value cut to kMaxSettingTextBytes, at the start of a character.
std::string LimitSettingText(const std::string& value);
// A tab-separated MIDI input list: the whole names that fit the byte limit,
// at most kMaxMidiInputs of them ("off" when none fit); a single name is cut
// like any text value.
std::string LimitMidiInputList(const std::string& value);

bool AudioSettingsEqual(const HostSettings& a, const HostSettings& b);
bool MidiSettingsEqual(const HostSettings& a, const HostSettings& b);

// <local data folder>/Quorvane/settings.ini.
std::filesystem::path DefaultSettingsPath();

// Reads every key of settings.ini into settings; a missing key takes its
// file default ("Built-in Output", "no input", 512, ...), not the record's
// initial value. A missing file leaves settings unchanged; false then.
bool ReadSettingsFile(const std::filesystem::path& path, HostSettings& settings);
// The 13 keys in their fixed order; false when the file could not be written.
bool WriteSettingsFile(const std::filesystem::path& path, const HostSettings& settings);
// The file's text for the settings.
std::string SettingsFileText(const HostSettings& settings);

// Start-up: creates the folder when missing, reads the file when it exists
// and writes every key back, so the file is complete after every start.
void LoadAndRewriteSettings(const std::filesystem::path& path, HostSettings& settings);

// One value of a private-profile text; false when the section or key is absent.
bool FindProfileValue(std::string_view text, std::string_view section, std::string_view key, std::string& value);

}  // namespace qrvn::app
