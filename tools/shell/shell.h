#pragma once
// What quorvane-shell's commands share: failing with one line, numbers and
// names from the command line, parameters by ID or name, the voice and
// Performance documents a name finds, and the options that set up the sound.
// Each command lives in a file of its own (render.cpp, voice.cpp, ...) and
// is listed with its synopsis in commands.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/factory_presets.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"

namespace qrvn::shell {

inline constexpr int kExitBadInput = 2;
inline constexpr double kMaxSeconds = 3600.0;

// ---- Failing, output and plain values ----------------------------------------------
struct UsageError {
  std::string message;
};

[[noreturn]] void Fail(const std::string& message);

// Asked for the usage: it goes to standard output and the run ends well.
struct HelpRequested {};

bool IsHelp(const std::string& arg);
// Standard output: a write that fails (a full disk, a closed pipe) is an
// error like any other, found by the stream's error flag at the end.
void WriteStdout(const std::string& text);
void FinishStdout();

// Whole-string number parsing; nothing else is accepted.
std::optional<double> ParseDouble(const std::string& text);
std::optional<long> ParseLong(const std::string& text);
// ASCII letters lower-cased: names are found in any letter case.
std::string Folded(std::string_view text);
// A path as given, made absolute: a bare file name is a file in the current folder.
std::filesystem::path OutputPath(const std::string& text);

// ---- Parameters -----------------------------------------------------------------------
struct ParamSetting {
  int index = 0;
  double value = 0.0;
};

// The name the command line shows and accepts for parameter index: the
// table's own, except that an effect knob is named for the effect type its
// slot holds ("FX 1 Decay" while slot 1 holds a Reverb; "FX 1 P2" is
// accepted as well).
std::string ParamName(const Quorvane& plugin, int index);
// The choices of an effect knob that selects (the Reverb's Mode), or none.
std::span<const char* const> KnobChoices(const Quorvane& plugin, int index);
bool IsParamNumber(const std::string& text);
ParamSetting ParseParam(const std::string& text, const Quorvane& plugin);
// Sets one parameter as a host does; an effect type chosen brings its
// knobs' defaults, as the editor's choice does.
void SetParameter(Quorvane& plugin, const ParamSetting& s);
// A number, and a value with a choice's text beside it, as listings show them.
std::string NumberText(double value);
std::string ValueText(const Quorvane& plugin, int index, double value);

// ---- Voice and Performance documents by name ----------------------------------------
// What a --voice or --performance option may name, per kind of document.
struct DocumentKind {
  std::string kind;      // "voice", "Performance"
  std::string folder;    // the library's and the factory set's folder
  std::string extension;
};
extern const DocumentKind kVoiceKind;
extern const DocumentKind kPerformanceKind;

// One voice or Performance that a name may find: a built-in Performance, a
// library file or a factory document.
struct NamedDocument {
  std::string shown;  // the name a listing shows and every command accepts
  std::string relative;  // its path in the kind's folder, extension kept ("Bass/Round Sub.qvv")
  std::filesystem::path file;  // a library file
  std::optional<FactoryPresetEntry> factory;
  std::optional<BuiltinPerformanceEntry> builtin;
};
using NamedDocuments = std::vector<NamedDocument>;

// The documents a listing shows, each under the shortest name that finds it alone.
NamedDocuments ListedDocuments(const DocumentKind& kind);
// A Performance by its built-in name, a file or a name the lists show.
PerformanceRecord LoadPerformance(const std::string& nameOrFile, nlohmann::json& doc, std::string& sourcePath);
// A voice document named on the command line; anything else is refused.
nlohmann::json ReadVoiceDocument(const std::string& text);

// ---- The options that set up the sound ----------------------------------------------
// They take effect in the order the command line gives them, so a later one
// overrides what an earlier one set, the files they load included.
enum class SetupKind { kStateIn, kParam, kVoice, kPerformance, kSysEx };

struct SetupOption {
  SetupKind kind;
  std::string text;
};

// Takes one of the setup options a command accepts; false for any other.
// soundFiles: --state-in, --voice and --performance are accepted too.
bool TakeSetupOption(const std::string& opt, const std::string& value, bool soundFiles,
                     std::vector<SetupOption>& setup);

// One setup option, read and checked before anything is set up or written.
struct SetupStep {
  SetupKind kind = SetupKind::kParam;
  std::string text;
  ParamSetting param;
  std::vector<uint8_t> bytes;        // a state chunk, or a SysEx file's bytes
  nlohmann::json document;           // a voice or Performance document
  PerformanceRecord performance;
  std::string source;
};

// The bytes of an input file; what names the kind of file expected.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what);
std::vector<SetupStep> ReadSetup(const std::vector<SetupOption>& options, const Quorvane& plugin);
void ApplySetup(Quorvane& plugin, const std::vector<SetupStep>& steps);

}  // namespace qrvn::shell
