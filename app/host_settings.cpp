/*
 * Turns HostSettings into the text of settings.ini and back. ReadSettingsFile loads the whole text
 * once and looks up each key in it through ReadText or ReadUnsigned, which both rest on
 * FindProfileValue; WriteSettingsFile hands the text built by SettingsFileText to the platform
 * layer. The two directions depend on each other: FileValue adds quotes where FindProfileValue
 * would otherwise change a name, and both apply the same length limits. No state is kept between
 * calls. LoadAndRewriteSettings joins the directions at start-up and must read before it writes.
 */
#include "app/host_settings.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "library/file_helpers.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace qrvn::app {

namespace {

// '\r' counts as a blank so that files with CRLF line ends read like those with LF. The result is
// a view into s and lives no longer than the text behind it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // std::tolower is defined for unsigned char values and EOF, so the bytes are cast first; a UTF-8
  // byte above 127 can be negative as a plain char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Like GetPrivateProfileInt: leading digits of the value, the default when
// there are none or the key is missing.
uint32_t ReadUnsigned(std::string_view text, std::string_view section, std::string_view key, uint32_t fallback) {
  std::string value;
  if (!FindProfileValue(text, section, key, value)) return fallback;
  const bool negative = !value.empty() && value[0] == '-';
  const char* begin = value.data() + (negative ? 1 : 0);
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(begin, value.data() + value.size(), n);
  // Text without a leading digit and numbers beyond 64 bits give the default. Others are cut to 32
  // bits: "4294967297" gives 1 and "-1" gives 4294967295.
  if (end == begin || ec != std::errc()) return fallback;
  const uint32_t u = static_cast<uint32_t>(n);
  return negative ? 0u - u : u;
}

// A device name never breaks the file into more lines than it has keys.
std::string OneLine(const std::string& value) {
  std::string line = value;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

// A key that is present but empty gives an empty text, not the default. The limit is applied after
// the quotes are gone, so a 99-byte name written in quotes comes back whole.
std::string ReadText(std::string_view text, std::string_view section, std::string_view key, const char* fallback) {
  std::string value;
  return LimitSettingText(FindProfileValue(text, section, key, value) ? value : std::string(fallback));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The value as a line of the file: a name the reader would change (blanks at
// either end dropped, one pair of enclosing quotes removed) is enclosed in
// double quotes, which the reader removes again.
std::string FileValue(const std::string& value) {
  const std::string line = OneLine(value);
  // Tested on the result of OneLine: a line break at the end of the name has become a space there
  // and needs the quotes too.
  const bool blankEnd = !line.empty() && (IsBlank(line.front()) || IsBlank(line.back()));
  const bool quoted = line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front();
  return blankEnd || quoted ? "\"" + line + "\"" : line;
}

}  // namespace

std::string LimitSettingText(const std::string& value) {
  if (value.size() <= kMaxSettingTextBytes) return value;
  // For UTF-8 text of 100 bytes whose last two form one character, end starts at 99, finds a
  // continuation byte and steps back to 98, where the character begins; 98 bytes are kept.
  size_t end = kMaxSettingTextBytes;
  // Never inside a character: back to the start of the one the limit cuts.
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return value.substr(0, end);
}

std::string LimitMidiInputList(const std::string& value) {
  if (value.find('\t') == std::string::npos) return LimitSettingText(value);
  std::string kept;
  size_t count = 0;
  size_t start = 0;
  while (start <= value.size() && count < kMaxMidiInputs) {
    const size_t tab = value.find('\t', start);
    const std::string name = value.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (!name.empty()) {
      // The joining tab counts too: after a name of 60 bytes, one of 38 makes 99 and fits, one of
      // 39 makes 100 and ends the list, even if a shorter name follows.
      const size_t size = kept.size() + (kept.empty() ? 0 : 1) + name.size();
      if (size > kMaxSettingTextBytes) break;  // only whole names are kept
      kept += (kept.empty() ? "" : "\t") + name;
      ++count;
    }
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return kept.empty() ? std::string(kMidiOff) : kept;
}

// Covers the fields of the [audio] section, and MidiSettingsEqual those of [midi]. A field added
// to HostSettings belongs in one of the two, or a change to it goes unnoticed by both.
bool AudioSettingsEqual(const HostSettings& a, const HostSettings& b) {
  return a.driver == b.driver && a.audioInputDevice == b.audioInputDevice &&
         a.audioOutputDevice == b.audioOutputDevice && a.sampleRate == b.sampleRate && a.bufferSize == b.bufferSize &&
         a.audioInputLeft == b.audioInputLeft && a.audioInputRight == b.audioInputRight &&
         a.audioOutputLeft == b.audioOutputLeft && a.audioOutputRight == b.audioOutputRight;
}

bool MidiSettingsEqual(const HostSettings& a, const HostSettings& b) {
  return a.midiInput == b.midiInput && a.midiOutput == b.midiOutput && a.midiInputChannel == b.midiInputChannel &&
         a.midiOutputChannel == b.midiOutputChannel;
}

std::filesystem::path DefaultSettingsPath() { return platform::LocalDataFolder() / "Quorvane" / "settings.ini"; }

bool FindProfileValue(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  bool inSection = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without its closing bracket ends the current section and opens none.
      inSection = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
    std::string_view v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    value.assign(v);
    return true;
  }
  return false;
}

bool ReadSettingsFile(const std::filesystem::path& path, HostSettings& s) {
  std::string text;
  if (!ReadFileText(path, text, kMaxSettingsFileBytes)) return false;
  s.driver = ReadUnsigned(text, "audio", "driver", 0);
  s.audioInputDevice = ReadText(text, "audio", "indev", "Built-in Input");
  s.audioOutputDevice = ReadText(text, "audio", "outdev", "Built-in Output");
  s.audioInputLeft = ReadUnsigned(text, "audio", "in1", 1);
  s.audioInputRight = ReadUnsigned(text, "audio", "in2", 2);
  s.audioOutputLeft = ReadUnsigned(text, "audio", "out1", 1);
  s.audioOutputRight = ReadUnsigned(text, "audio", "out2", 2);
  s.bufferSize = ReadUnsigned(text, "audio", "buffer", 512);
  s.sampleRate = ReadUnsigned(text, "audio", "sr", 44100);
  s.midiInput = LimitMidiInputList(ReadText(text, "midi", "indev", "no input"));
  s.midiOutput = ReadText(text, "midi", "outdev", "no output");
  s.midiInputChannel = ReadUnsigned(text, "midi", "inchan", 0);
  s.midiOutputChannel = ReadUnsigned(text, "midi", "outchan", 0);
  return true;
}

std::string SettingsFileText(const HostSettings& s) {
  char numbers[256];
  std::string text = "[audio]\n";
  std::snprintf(numbers, sizeof numbers, "driver=%u\n", s.driver);
  text += numbers;
  text += "indev=" + FileValue(LimitSettingText(s.audioInputDevice)) + "\n";
  text += "outdev=" + FileValue(LimitSettingText(s.audioOutputDevice)) + "\n";
  // Rate and buffer are written as signed numbers. A value above the int range appears with a
  // minus sign, and ReadUnsigned wraps it back: 4294967295 is written as "-1" and read as
  // 4294967295.
  std::snprintf(numbers, sizeof numbers, "in1=%u\nin2=%u\nout1=%u\nout2=%u\nbuffer=%i\nsr=%i\n", s.audioInputLeft,
                s.audioInputRight, s.audioOutputLeft, s.audioOutputRight, static_cast<int>(s.bufferSize),
                static_cast<int>(s.sampleRate));
  text += numbers;
  text += "[midi]\nindev=" + FileValue(LimitMidiInputList(s.midiInput)) + "\n";
  text += "outdev=" + FileValue(LimitSettingText(s.midiOutput)) + "\n";
  std::snprintf(numbers, sizeof numbers, "inchan=%u\noutchan=%u\n", s.midiInputChannel, s.midiOutputChannel);
  text += numbers;
  return text;
}

bool WriteSettingsFile(const std::filesystem::path& path, const HostSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return platform::ReplaceFileAtomically(path, SettingsFileText(settings), ec);
}

void LoadAndRewriteSettings(const std::filesystem::path& path, HostSettings& settings) {
  std::error_code ec;
  if (std::filesystem::is_directory(path.parent_path(), ec)) {
    // The result may be ignored: when the file cannot be read, settings still holds the caller's
    // values, and those are what gets written below.
    ReadSettingsFile(path, settings);
  } else {
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  WriteSettingsFile(path, settings);
}

}  // namespace qrvn::app
