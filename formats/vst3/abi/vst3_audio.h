/*
 * Fixes the memory layouts and vtable orders through which a host hands audio, events, parameter
 * changes and musical time to a processor. ProcessSetup announces the sample format and largest
 * block beforehand; each process call then receives one ProcessData, whose pointers lead to the
 * bus buffers, the change and event lists and the ProcessContext. IComponent answers for buses,
 * activation and saved state, while IAudioProcessor does the rendering. Nothing is implemented
 * here, so a swapped field or virtual method can still compile and yet disagree with the host.
 */
#pragma once
// The VST3 binary interface, part 2: the processing side. Buses, process
// setup and data, the timing context, events, parameter change queues, the
// component and the audio processor.
#include <cstddef>

#include "formats/vst3/abi/vst3_base.h"

namespace qrvn::vst3 {

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using TSamples = int64;
using TQuarterNotes = double;

// Enumerators of these unscoped enums land directly in the namespace, so a new one must not reuse
// a name such as kInput or kMain. They convert implicitly to the int32 aliases that the structs
// and methods use.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

// One bit per speaker, so the channel count is the number of set bits: kStereo is 1 | 2 = 3, two
// channels.
inline constexpr SpeakerArrangement kSpeakerL = 1 << 0;
inline constexpr SpeakerArrangement kSpeakerR = 1 << 1;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// Tail lengths getTailSamples may answer.
inline constexpr uint32 kNoTail = 0;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

struct BusInfo {
  enum BusFlags : uint32 { kDefaultActive = 1 << 0 };
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};
static_assert(sizeof(BusInfo) == 276);

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  // The three int32 fields end at byte 12; 4 bytes of padding put this double at 16 and the size
  // at 24.
  double sampleRate;
};
static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, sampleRate) == 16);

struct AudioBusBuffers {
  int32 numChannels;
  // One bit per channel, bit 0 for the first; a set bit marks that channel as silent.
  uint64 silenceFlags;
  // symbolicSampleSize tells which member holds: kSample32 the float pointers, kSample64 the
  // double ones. Both share the same bytes, so picking the wrong one misreads the samples without
  // any error.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};
static_assert(sizeof(AudioBusBuffers) == 24);

struct Chord {
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

struct FrameRate {
  uint32 framesPerSecond;
  uint32 flags;
};

struct ProcessContext {
  // A clear Valid bit means its fields must not be relied on: kCycleValid covers both cycle
  // positions, kSmpteValid the offset and the frame rate. No bit here covers sampleRate or
  // projectTimeSamples.
  enum StateFlags : uint32 {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
    kChordValid = 1 << 18,
  };
  uint32 state;
  double sampleRate;
  TSamples projectTimeSamples;
  int64 systemTime;
  TSamples continousTimeSamples;
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};
// state is padded to 8 bytes and eight 8-byte fields follow, so tempo sits at 8 + 8 * 8 = 72. The
// last field ends at 108, which alignment rounds up to 112.
static_assert(offsetof(ProcessContext, tempo) == 72);
static_assert(sizeof(ProcessContext) == 112);

class IParameterChanges;
class IEventList;

struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  // Varies from call to call up to maxSamplesPerBlock, and may be 0 when the host only delivers
  // parameter changes.
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};
static_assert(offsetof(ProcessData, inputs) == 24);
// Five int32 take 20 bytes, padding makes 24, and seven 8-byte pointers add 56. With 4-byte
// pointers this assertion stops the build.
static_assert(sizeof(ProcessData) == 80);

// ---- Events -------------------------------------------------------------
struct NoteOnEvent {
  int16 channel;
  int16 pitch;
  float tuning;
  float velocity;  // 0..1
  int32 length;
  int32 noteId;
};

// The field order differs from NoteOnEvent: tuning is at byte 12 here but at byte 4 there, so the
// two cannot be read through one another.
struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  float tuning;
};

struct DataEvent {
  enum DataTypes : uint32 { kMidiSysEx = 0 };
  uint32 size;
  uint32 type;
  // Copying an Event copies this pointer, not the bytes, so the buffer must outlive every use of
  // the copy.
  const uint8* bytes;
};

struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;
  int32 noteId;
};

// A MIDI channel message without an event kind of its own (controllers,
// channel pressure, pitch bend, program change), for the output event list.
// controlNumber uses the numbers of IMidiMapping (128 pressure, 129 pitch
// bend with value the low and value2 the high 7 bits, 130 program change).
struct LegacyMIDICCOutEvent {
  // Unsigned because the numbers 128 to 130 do not fit in an int8.
  uint8 controlNumber;
  int8 channel;
  int8 value;
  // The 14-bit bend is value + value2 * 128; the centre, 8192, is value 0 with value2 64.
  int8 value2;
};

struct Event {
  enum EventFlags : uint16 { kIsLive = 1 << 0 };
  enum EventTypes : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    kLegacyMIDICCOutEvent = 65535,
  };
  int32 busIndex;
  int32 sampleOffset;
  TQuarterNotes ppqPosition;
  uint16 flags;
  // Selects the union member, so test it before touching the union.
  uint16 type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    LegacyMIDICCOutEvent midiCCOut;
    // The kinds not read here (note expression, chord, scale texts) are up
    // to 24 bytes long; this keeps the union at their size.
    uint64 reserved[3];
  };
};
static_assert(sizeof(Event) == 48);
// The fields before the union end at byte 20; its 8-byte alignment moves it to 24, and 24 bytes of
// payload give 48.
static_assert(offsetof(Event, noteOn) == 24);

class IEventList : public FUnknown {
 public:
  // The three FUnknown methods come first in the vtable, so this is the fourth entry.
  virtual int32 getEventCount() = 0;
  virtual tresult getEvent(int32 index, Event& e) = 0;
  virtual tresult addEvent(Event& e) = 0;
};
inline constexpr Uid kIEventListIid = Uid::Make(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

// ---- Parameter changes ---------------------------------------------------
class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual int32 getPointCount() = 0;
  virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};
inline constexpr Uid kIParamValueQueueIid = Uid::Make(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

class IParameterChanges : public FUnknown {
 public:
  virtual int32 getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(int32 index) = 0;
  // The reference on id crosses the binary interface as an address; taking it by value would break
  // calls from the host. index is an output.
  virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
};
inline constexpr Uid kIParameterChangesIid = Uid::Make(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

// ---- Component and processor ----------------------------------------------
class IComponent : public IPluginBase {
 public:
  // Sixth vtable entry, after three from FUnknown and two from IPluginBase.
  virtual tresult getControllerClassId(TUID classId) = 0;
  virtual tresult setIoMode(IoMode mode) = 0;
  virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
};
inline constexpr Uid kIComponentIid = Uid::Make(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

// Does not derive from IPluginBase. A class implementing both this and IComponent holds two
// FUnknown bases, so queryInterface must cast to the requested interface before storing the
// pointer as void*.
class IAudioProcessor : public FUnknown {
 public:
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                     int32 numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 getLatencySamples() = 0;
  // Called while inactive, before setActive(true); setProcessing(true) then precedes the process
  // calls.
  virtual tresult setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  virtual tresult process(ProcessData& data) = 0;
  virtual uint32 getTailSamples() = 0;
};
inline constexpr Uid kIAudioProcessorIid = Uid::Make(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

// What the processor reads of the ProcessContext: a host that honours it
// may fill in only the parts asked for. Asked once, before setActive.
class IProcessContextRequirements : public FUnknown {
 public:
  // These bits do not line up with ProcessContext::StateFlags: 1 << 10 is kNeedTransportState here
  // but kTempoValid there.
  enum Flags : uint32 {
    kNeedSystemTime = 1 << 0,
    kNeedContinousTimeSamples = 1 << 1,
    kNeedProjectTimeMusic = 1 << 2,
    kNeedBarPositionMusic = 1 << 3,
    kNeedCycleMusic = 1 << 4,
    kNeedSamplesToNextClock = 1 << 5,
    kNeedTempo = 1 << 6,
    kNeedTimeSignature = 1 << 7,
    kNeedChord = 1 << 8,
    kNeedFrameRate = 1 << 9,
    kNeedTransportState = 1 << 10,
  };
  virtual uint32 getProcessContextRequirements() = 0;
};
inline constexpr Uid kIProcessContextRequirementsIid =
    Uid::Make(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

}  // namespace qrvn::vst3
