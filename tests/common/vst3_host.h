/*
 * Plays the host's part against a built plug-in: Module loads the library and yields its factory,
 * and Instance creates a component from it, brings it into the processing state and feeds it
 * blocks. Instance::Process goes through ProcessStereo32, which packs buffers, events and
 * parameter changes into one ProcessData, and gathers what comes back into the out members so a
 * test can inspect a whole run. The stream and list classes are plain containers behind VST3
 * interfaces, filled by the test or by the plug-in. Teardown runs inward out: instances go before
 * the Module whose code they run.
 */
#pragma once
// A small VST3 host for tests, fuzzing and benchmarks: the objects a host
// hands to a module (memory stream, event list, parameter change queues) and
// a loader that reaches the module only through its exported entry points.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vst3/abi/vst3_audio.h"
#include "formats/vst3/abi/vst3_base.h"
#include "formats/vst3/abi/vst3_controller.h"

namespace qrvn::vst3::testhost {

// The host's objects live on the stack or in the test: reference counts are
// not needed.
template <typename Interface>
class Unowned : public Interface {
 public:
  // The lists and queues below keep this answer for every ID, FUnknown included; MemoryStream
  // overrides it.
  tresult queryInterface(const TUID iid, void** obj) override {
    *obj = nullptr;
    (void)iid;
    return kNoInterface;
  }
  uint32 addRef() override { return 1; }
  // Nothing is deleted at release, so the owner must keep the object alive for as long as the
  // plug-in may use its pointer.
  uint32 release() override { return 1; }
};

// Reading and writing share one position, so Rewind or seek is needed before reading back what was
// written. The position never passes the end of the data: seek refuses to go there and write grows
// the data first.
class MemoryStream final : public Unowned<IBStream> {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}
  tresult queryInterface(const TUID iid, void** obj) override {
    if (kIBStreamIid.Matches(iid) || kFUnknownIid.Matches(iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    if (numBytes < 0) return kInvalidArgument;
    // Cannot wrap below zero, because mPos is at most the size.
    const size_t left = mBytes.size() - mPos;
    const size_t n = std::min(left, static_cast<size_t>(numBytes));
    // A host may hand out its data in small pieces.
    const size_t piece = mMaxPiece > 0 ? std::min(n, mMaxPiece) : n;
    // At the end of the data a read succeeds with a count of 0, so callers must look at the count
    // and not just the result. With 10 bytes, a piece limit of 4 and requests for 10, successive
    // reads give 4, 4, 2 and 0 bytes.
    if (piece > 0) std::memcpy(buffer, mBytes.data() + mPos, piece);
    mPos += piece;
    if (numBytesRead != nullptr) *numBytesRead = static_cast<int32>(piece);
    return kResultOk;
  }
  tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
    if (numBytes < 0) return kInvalidArgument;
    const auto* b = static_cast<const uint8_t*>(buffer);
    // Overwrites in place and grows just by what runs past the end: 5 bytes written at position 8
    // of 10 make the size 13.
    if (mPos + numBytes > mBytes.size()) mBytes.resize(mPos + numBytes);
    std::memcpy(mBytes.data() + mPos, b, static_cast<size_t>(numBytes));
    mPos += static_cast<size_t>(numBytes);
    if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
    return kResultOk;
  }
  tresult seek(int64 pos, int32 mode, int64* result) override {
    // A mode other than set or current counts from the end, so an offset there must be zero or
    // negative.
    int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64>(mPos) : static_cast<int64>(mBytes.size());
    const int64 to = base + pos;
    // The end itself is a valid target. A refused seek leaves the position and *result untouched.
    if (to < 0 || to > static_cast<int64>(mBytes.size())) return kInvalidArgument;
    mPos = static_cast<size_t>(to);
    if (result != nullptr) *result = to;
    return kResultOk;
  }
  tresult tell(int64* pos) override {
    if (pos != nullptr) *pos = static_cast<int64>(mPos);
    return kResultOk;
  }
  const std::vector<uint8_t>& Bytes() const { return mBytes; }
  void Rewind() { mPos = 0; }
  void SetMaxPiece(size_t n) { mMaxPiece = n; }

 private:
  std::vector<uint8_t> mBytes;
  size_t mPos = 0;
  size_t mMaxPiece = 0;
};

// Serves as input, filled through NoteOn and NoteOff, and as output, filled by the plug-in through
// addEvent. Events stay in the order they were added, with no sorting by offset, so a test should
// add them in time order.
class EventList final : public Unowned<IEventList> {
 public:
  int32 getEventCount() override { return static_cast<int32>(events.size()); }
  tresult getEvent(int32 index, Event& e) override {
    if (index < 0 || index >= getEventCount()) return kInvalidArgument;
    e = events[static_cast<size_t>(index)];
    return kResultOk;
  }
  tresult addEvent(Event& e) override {
    events.push_back(e);
    return kResultOk;
  }
  void NoteOn(int32 offset, int16 pitch, float velocity, int16 channel = 0) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    // The note ID of -1 means none is given, so a note-off is matched by channel and pitch.
    // Velocity stands fourth here but third in the note-off below, where the ID also comes before
    // the tuning.
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
    events.push_back(e);
  }
  void NoteOff(int32 offset, int16 pitch, int16 channel = 0) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    e.noteOff = {channel, pitch, 0.0f, -1, 0.0f};
    events.push_back(e);
  }
  std::vector<Event> events;
};

class ParamValueQueue final : public Unowned<IParamValueQueue> {
 public:
  explicit ParamValueQueue(ParamID id) : mId(id) {}
  ParamID getParameterId() override { return mId; }
  int32 getPointCount() override { return static_cast<int32>(points.size()); }
  tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override {
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    sampleOffset = points[static_cast<size_t>(index)].first;
    value = points[static_cast<size_t>(index)].second;
    return kResultOk;
  }
  // Appends without sorting or merging, so two points at the same offset both remain, in the order
  // added.
  tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override {
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return kResultOk;
  }
  std::vector<std::pair<int32, double>> points;

 private:
  ParamID mId;
};

// The queues are stored by value in a vector, so a pointer handed out here holds only until
// another queue is appended, which may move them all.
class ParameterChanges final : public Unowned<IParameterChanges> {
 public:
  int32 getParameterCount() override { return static_cast<int32>(queues.size()); }
  IParamValueQueue* getParameterData(int32 index) override {
    return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)] : nullptr;
  }
  IParamValueQueue* addParameterData(const ParamID& id, int32& index) override {
    index = getParameterCount();
    queues.emplace_back(id);
    return &queues.back();
  }
  // Looks for the parameter's queue first, so points added this way over several calls gather in
  // one queue, unlike addParameterData, which starts a new queue each time.
  void Add(ParamID id, int32 offset, double value) {
    for (auto& q : queues) {
      if (q.getParameterId() == id) {
        q.points.emplace_back(offset, value);
        return;
      }
    }
    queues.emplace_back(id);
    queues.back().points.emplace_back(offset, value);
  }
  std::vector<ParamValueQueue> queues;
};

// A SysEx message at offset; bytes must outlive the block it is processed in.
inline void AddSysEx(EventList& list, int32 offset, const std::vector<uint8_t>& bytes) {
  Event e{};
  e.sampleOffset = offset;
  e.type = Event::kDataEvent;
  e.data = {static_cast<uint32>(bytes.size()), DataEvent::kMidiSysEx, bytes.data()};
  list.events.push_back(e);
}

// One block of 32-bit stereo output through process().
inline tresult ProcessStereo32(IAudioProcessor* processor, float* left, float* right, int32 n,
                               IEventList* events = nullptr, IParameterChanges* changes = nullptr,
                               ProcessContext* context = nullptr, IEventList* outEvents = nullptr,
                               IParameterChanges* outChanges = nullptr, int32 processMode = kRealtime) {
  // The channel array and bus live on this stack frame, so the plug-in may use them only during
  // the call. No input bus is described, and left and right must each hold n samples.
  float* chans[2] = {left, right};
  AudioBusBuffers out{};
  out.numChannels = 2;
  out.channelBuffers32 = chans;
  ProcessData d{};
  d.processMode = processMode;
  d.symbolicSampleSize = kSample32;
  d.numSamples = n;
  d.numOutputs = 1;
  d.outputs = &out;
  d.inputEvents = events;
  d.inputParameterChanges = changes;
  d.outputEvents = outEvents;
  d.outputParameterChanges = outChanges;
  d.processContext = context;
  return processor->process(d);
}

// A saved component state with its link port names replaced (the state
// chunk's string blocks each begin with their byte count).
inline std::vector<uint8_t> WithLinkPorts(std::vector<uint8_t> state, const std::string& in, const std::string& out) {
  // The walk relies on this fixed offset to the first string block; if the part of the state
  // before it changes size, this must follow.
  size_t p = 2528;
  auto skip = [&] {
    int32_t n = 0;
    std::memcpy(&n, state.data() + p, 4);
    p += 4 + static_cast<size_t>(n);
  };
  skip();  // the bank state
  auto replace = [&](const std::string& text) {
    int32_t n = 0;
    std::memcpy(&n, state.data() + p, 4);
    // Removes the old count and text together, then p moves past the new block. Replacing "abc"
    // with "hello" takes out 4 + 3 = 7 bytes, puts in 4 + 5 = 9 and advances p by 9, to where the
    // next block begins.
    state.erase(state.begin() + static_cast<long>(p), state.begin() + static_cast<long>(p + 4 + n));
    const auto size = static_cast<int32_t>(text.size());
    std::vector<uint8_t> block(4);
    std::memcpy(block.data(), &size, 4);
    block.insert(block.end(), text.begin(), text.end());
    state.insert(state.begin() + static_cast<long>(p), block.begin(), block.end());
    p += block.size();
  };
  // The order matters: the input port's block is stored ahead of the output port's.
  replace(in);
  replace(out);
  return state;
}

// The module, opened and entered as a Linux host does.
class Module {
 public:
  explicit Module(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here, where the error can be reported, rather than
    // at a first call; RTLD_LOCAL keeps the module's symbols from resolving those of libraries
    // loaded later.
    mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
      error = dlerror();
      return;
    }
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(mHandle, "ModuleEntry"));
    auto get = reinterpret_cast<GetFactory>(dlsym(mHandle, "GetPluginFactory"));
    // ModuleEntry has to succeed before the factory is asked for. On failure factory stays null
    // and error says why, so a test checks factory before using it.
    if (entry == nullptr || get == nullptr || !entry(mHandle)) {
      error = "entry points missing or ModuleEntry failed";
      return;
    }
    factory = get();
  }
  ~Module() {
    if (mHandle != nullptr) {
      if (auto exit = reinterpret_cast<bool (*)()>(dlsym(mHandle, "ModuleExit"))) exit();
      // Unmaps the module's code, so the factory and all objects made from it must be finished
      // with by now.
      dlclose(mHandle);
    }
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  void* Handle() const { return mHandle; }
  // The class ID of the factory's first (only) class.
  Uid FirstClassId() const {
    // Needs a loaded module: factory is used without a null check.
    PClassInfo info{};
    factory->getClassInfo(0, &info);
    Uid cid{};
    std::memcpy(cid.bytes, info.cid, 16);
    return cid;
  }

  IPluginFactory* factory = nullptr;
  std::string error;

 private:
  void* mHandle = nullptr;
};

// One plug-in instance, set up for 32-bit stereo processing.
class Instance {
 public:
  Instance(IPluginFactory* factory, const Uid& classId, double rate = 48000.0, int32 maxBlock = 512,
           int32 mode = kRealtime)
      : processMode(mode), mMaxBlock(maxBlock) {
    void* obj = nullptr;
    // An early return leaves ok false; the destructor then cleans up through whichever pointers
    // were set.
    if (factory->createInstance(classId.bytes, kIComponentIid.bytes, &obj) != kResultOk || obj == nullptr) return;
    component = static_cast<IComponent*>(obj);
    component->initialize(nullptr);
    // The processor, controller and mapping are asked of the component itself, so this host
    // expects a plug-in that joins them in one object. Each successful query adds a reference,
    // which the destructor gives back.
    component->queryInterface(kIAudioProcessorIid.bytes, reinterpret_cast<void**>(&processor));
    component->queryInterface(kIEditControllerIid.bytes, reinterpret_cast<void**>(&controller));
    component->queryInterface(kIMidiMappingIid.bytes, reinterpret_cast<void**>(&mapping));
    // The MIDI mapping is optional: mapping may be null even when ok is true.
    if (processor == nullptr || controller == nullptr) return;
    SpeakerArrangement stereo = kStereo;
    processor->setBusArrangements(nullptr, 0, &stereo, 1);
    ProcessSetup setup{mode, kSample32, maxBlock, rate};
    // Buses and setup are settled while the component is still inactive, as VST3 requires;
    // activation and then processing follow.
    if (processor->setupProcessing(setup) != kResultOk) return;
    component->setActive(1);
    processor->setProcessing(1);
    left.assign(static_cast<size_t>(maxBlock), 0.0f);
    right.assign(static_cast<size_t>(maxBlock), 0.0f);
    ok = true;
  }
  // Undoes the setup in reverse: processing stops before deactivation, and the component is
  // terminated only after the other interfaces are released.
  ~Instance() {
    if (processor != nullptr) {
      processor->setProcessing(0);
      processor->release();
    }
    if (controller != nullptr) controller->release();
    if (mapping != nullptr) mapping->release();
    if (component != nullptr) {
      component->setActive(0);
      component->terminate();
      component->release();
    }
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // One block; its output is appended to outL/outR, output events to
  // outEvents, output parameter points to outChanges (offsets from the start
  // of the whole run in outPointSamples).
  tresult Process(int32 n, EventList* events = nullptr, ParameterChanges* changes = nullptr,
                  ProcessContext* context = nullptr) {
    // A fresh list for each block keeps this block's points apart from earlier ones; outEvents, by
    // contrast, is passed directly and keeps growing, with offsets relative to each event's own
    // block. n must not exceed the maxBlock given at construction, the size of left and right.
    ParameterChanges blockChanges;
    const tresult r = ProcessStereo32(processor, left.data(), right.data(), n, events, changes, context, &outEvents,
                                      &blockChanges, processMode);
    for (auto& q : blockChanges.queues) {
      for (const auto& [offset, value] : q.points) {
        outChanges.Add(q.getParameterId(), offset, value);
        // outL still has its length from before this block, so this loop must run ahead of the
        // inserts below. With 512 samples already out, a point at offset 10 is recorded as 522
        // here but stays 10 in outChanges.
        outPointSamples.push_back({q.getParameterId(), static_cast<int64_t>(outL.size()) + offset});
      }
    }
    outL.insert(outL.end(), left.begin(), left.begin() + n);
    outR.insert(outR.end(), right.begin(), right.begin() + n);
    return r;
  }
  // Silent blocks until at least frames more samples are out.
  void Run(int32 frames) {
    while (frames > 0) {
      // The last block is cut to fit: 1100 frames with a maximum of 512 run as 512, 512 and 76.
      const int32 n = std::min(frames, mMaxBlock);
      Process(n);
      frames -= n;
    }
  }

  // Set only once the whole setup has succeeded; check it before calling Process or Run.
  bool ok = false;
  IComponent* component = nullptr;
  IAudioProcessor* processor = nullptr;
  IEditController* controller = nullptr;
  IMidiMapping* mapping = nullptr;
  std::vector<float> left, right, outL, outR;
  EventList outEvents;
  ParameterChanges outChanges;
  // Each output point's parameter and sample from the start of the run.
  std::vector<std::pair<ParamID, int64_t>> outPointSamples;
  int32 processMode = kRealtime;

 private:
  int32 mMaxBlock;
};

}  // namespace qrvn::vst3::testhost
