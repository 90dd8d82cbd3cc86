#pragma once

// The plain records of a Performance (eight parts with their voices, common
// settings, effect, tuning and program table) and of a TX81Z Performance
// memory, with their defaults and the validity rules applied before a record
// is used. Every record is fixed-size and trivially copyable: it is copied whole
// between the UI thread, the audio thread, documents and the SysEx codec.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "tx81z/tuning_tables.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

inline constexpr int32_t kPerformancePartCount = 8;
inline constexpr int32_t kPerformanceMaxVoices = 32;
inline constexpr int32_t kPerformanceMinVoiceLimit = 8;
inline constexpr int32_t kProgramTableSize = 128;
inline constexpr int32_t kProgramNumberMax = 183;  // 0..159 voices, 160..183 PF01..PF24
inline constexpr int32_t kReceiveSettingMax = 17;
inline constexpr int32_t kPerformancePanMax = 100;

// "QRVN PERF ": the name of a new Performance.
inline constexpr HardwareName kDefaultPerformanceName = {'Q', 'R', 'V', 'N', ' ',
                                                         'P', 'E', 'R', 'F', ' '};

// One part (instrument) in the unit's PCED order.
struct PcedPart {
  uint8_t maxNotes = 0;         // 0..32, 0 = part off
  uint8_t voiceNumber = 0;      // 0..159
  uint8_t receiveChannel = 0;   // 0..15 = MIDI 1..16, 16 = omni
  uint8_t lowNote = 0;          // 0..127
  uint8_t highNote = 127;       // 0..127; below lowNote the range wraps
  uint8_t detune = 7;           // 0..14, 7 = none
  uint8_t noteShift = 24;       // 0..48, 24 = none
  uint8_t volume = 99;          // 0..99
  uint8_t output = 3;           // 0 off, 1 left (I), 2 right (II), 3 both
  uint8_t lfoSelect = 3;        // 0 none, 1/2 chip LFO of first/second active part, 3 vibrato
  uint8_t microTune = 0;        // 0, 1

  friend constexpr bool operator==(const PcedPart&, const PcedPart&) = default;
};

// Output assign values of PcedPart::output.
inline constexpr uint8_t kOutputOff = 0;
inline constexpr uint8_t kOutputLeft = 1;
inline constexpr uint8_t kOutputRight = 2;
inline constexpr uint8_t kOutputBoth = 3;

// The Performance block: eight parts, common settings and the name.
struct PcedData {
  std::array<PcedPart, kPerformancePartCount> parts{};
  uint8_t microTuneTable = 0;  // 0 user octave, 1 user full keyboard, 2 equal, 3..12 built-in
  uint8_t assignMode = 0;      // 0 normal, 1 alternate
  uint8_t effectSelect = 0;    // 0 off, 1 delay, 2 pan, 3 chord
  uint8_t microTuneKey = 0;    // 0..11 (C..B)
  HardwareName name = kDefaultPerformanceName;  // printable ASCII, space padded

  friend constexpr bool operator==(const PcedData&, const PcedData&) = default;
};

// Positions of EffectData::values. The unit's own blocks put pan select before
// pan direction; here direction comes first, and every conversion swaps the two.
inline constexpr int32_t kEffectDataSize = 55;
inline constexpr int32_t kEffectDelayTime = 0;      // 0..127
inline constexpr int32_t kEffectDelayShift = 1;     // 0..48, 24 = none
inline constexpr int32_t kEffectDelayFeedback = 2;  // 0..7
inline constexpr int32_t kEffectDelayLevel = 3;     // 0..99
inline constexpr int32_t kEffectPanDirection = 4;   // 0 "I → II", 1 "II → I"
inline constexpr int32_t kEffectPanSelect = 5;      // 0..3
inline constexpr int32_t kEffectPanRange = 6;       // 0..99
inline constexpr int32_t kEffectChordBase = 7;      // 12 keys x 4 notes, key-major
inline constexpr int32_t kChordKeyCount = 12;
inline constexpr int32_t kChordNotesPerKey = 4;
inline constexpr uint8_t kChordNoteMax = 48;        // 0..48 = -24..+24 semitones
inline constexpr uint8_t kChordEmpty = 49;

// Position of chord note (0..3) of key (0 = C .. 11 = B).
constexpr int32_t ChordValueIndex(int32_t key, int32_t note) {
  return kEffectChordBase + key * kChordNotesPerKey + note;
}

// The effect settings and chord table, 55 values in the stored order above.
struct EffectData {
  std::array<uint8_t, kEffectDataSize> values = MakeDefaultValues();

  constexpr uint8_t& operator[](int32_t index) { return values[static_cast<std::size_t>(index)]; }
  constexpr const uint8_t& operator[](int32_t index) const {
    return values[static_cast<std::size_t>(index)];
  }

  friend constexpr bool operator==(const EffectData&, const EffectData&) = default;

 private:
  static constexpr std::array<uint8_t, kEffectDataSize> MakeDefaultValues() {
    std::array<uint8_t, kEffectDataSize> v{};
    v[kEffectDelayShift] = 24;
    v[kEffectDelayLevel] = 99;
    for (int32_t i = kEffectChordBase; i < kEffectDataSize; ++i) v[static_cast<std::size_t>(i)] = kChordEmpty;
    return v;
  }
};

inline constexpr int32_t kPartSourcePathSize = 224;  // at most 223 bytes and a terminator
inline constexpr int32_t kPartSourceNameSize = kHardwareNameLength + 1;

// Where a part's voice came from. An empty path and name mean no source.
struct PartSource {
  std::array<char, kPartSourcePathSize> path{};          // UTF-8 path or built-in id, zero-terminated
  std::array<char, kPartSourceNameSize> hardwareName{};  // name received from a TX81Z, zero-terminated
  bool edited = false;                                   // voice changed after it was loaded

  friend constexpr bool operator==(const PartSource&, const PartSource&) = default;
};

// One complete Performance.
struct PerformanceRecord {
  PcedData pced{};
  EffectData effectData{};
  std::array<VoiceParams, kPerformancePartCount> voices = MakeInitVoices();
  TuningTables tuning{};
  // 0 none, 1 each part's own receive channel, 2..17 also MIDI channel 1..16.
  uint32_t controllerReceive = 1;
  uint32_t pitchBendReceive = 1;
  std::array<int8_t, kPerformancePartCount> pans{};  // -100..100
  std::array<PartSource, kPerformancePartCount> sources{};
  bool multiTimbral = true;
  std::array<bool, kPerformancePartCount> lfoOwn{};
  std::array<uint8_t, kProgramTableSize> programTable = MakeIdentityProgramTable();  // 0..183

  friend constexpr bool operator==(const PerformanceRecord&, const PerformanceRecord&) = default;

 private:
  static constexpr std::array<VoiceParams, kPerformancePartCount> MakeInitVoices() {
    std::array<VoiceParams, kPerformancePartCount> v{};
    for (auto& voice : v) voice = kInitVoiceParams;
    return v;
  }
  static constexpr std::array<uint8_t, kProgramTableSize> MakeIdentityProgramTable() {
    std::array<uint8_t, kProgramTableSize> t{};
    for (int32_t i = 0; i < kProgramTableSize; ++i) t[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    return t;
  }
};

inline constexpr int32_t kPmemEntrySize = 76;
inline constexpr int32_t kPmemPerformanceCount = 32;
inline constexpr int32_t kPmemBankSize = kPmemEntrySize * kPmemPerformanceCount;  // 2432

// A TX81Z Performance memory as received or restored: the raw bulk image and
// the Performances decoded from it. A default bank is empty (zero image,
// default Performances, nothing valid).
struct PmemBank {
  std::array<uint8_t, kPmemBankSize> image{};
  std::array<PcedData, kPmemPerformanceCount> performances{};
  std::array<bool, kPmemPerformanceCount> slotValid{};
  bool valid = false;

  friend constexpr bool operator==(const PmemBank&, const PmemBank&) = default;
};

static_assert(std::is_trivially_copyable_v<PcedPart>);
static_assert(std::is_trivially_copyable_v<PcedData>);
static_assert(std::is_trivially_copyable_v<EffectData>);
static_assert(std::is_trivially_copyable_v<PartSource>);
static_assert(std::is_trivially_copyable_v<TuningTables>);
static_assert(std::is_trivially_copyable_v<PerformanceRecord>);
static_assert(std::is_trivially_copyable_v<PmemBank>);
static_assert(sizeof(PcedPart) == 11);
static_assert(sizeof(PartSource) == 236);

// True when voiceLimit is 8..32 and every part field, the common bytes and the
// name are within range, and no part (nor the eight together) reserves more
// than voiceLimit notes. microTune and assignMode are not looked at.
bool IsValidPcedData(const PcedData& pced, int32_t voiceLimit);

// True when every one of the 55 values (stored order) is within its range.
bool IsValidEffectData(const EffectData& effectData);

// The check every holder makes before it uses a record it read: the Performance
// block against 32 voices, the effect, the receive settings, pans, program table,
// and that every sounding micro-tuned part has its user table present. Never
// repairs anything.
bool IsPerformanceRecordValid(const PerformanceRecord& record);

// Clears the path field and copies path into it. False, field unchanged, when
// path is longer than 223 bytes.
bool StorePartSourcePath(PartSource& source, std::string_view path);

// Clears the name field and copies name into it. False, field unchanged, when
// name is longer than 10 characters.
bool StorePartSourceHardwareName(PartSource& source, std::string_view name);

// The path up to its terminator (or the whole field when it has none).
std::string_view PartSourcePath(const PartSource& source);
// The hardware name up to its terminator.
std::string_view PartSourceHardwareName(const PartSource& source);
// False for an empty path and an empty name (no source).
bool HasPartSource(const PartSource& source);

// Output assign of a pan: -100..-50 left (1), -49..49 both (3), 50..100 right
// (2); below -100 counts as left, above 100 as 100.
uint8_t OutAssignFromPan(int32_t pan);

// Pan of an output assign: left -100, right 100, anything else 0.
int32_t PanFromOutAssign(int32_t output);

}  // namespace qrvn
