/*
 * Converts a whole PerformanceRecord to and from one fixed-size document block, and builds records
 * from raw PCED, effect and voice bytes. Decoding a block goes through BuildPerformanceFromSysEx
 * first and then adds the receive settings and tuning tables. The block has no place for pans, own
 * LFO flags, voice sources or the program table, so a round trip does not bring those back.
 * Results are assembled in a local block or record and copied out as the last step.
 */
#include "tx81z/performance_data_block.h"

#include <algorithm>
#include <cstring>

#include "tx81z/performance_edit.h"
#include "tx81z/performance_formats.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {

void PerformancePartVoices(const PerformanceRecord& record, uint8_t* out) {
  // out must have room for kPartVoiceBytesSize bytes; each part starts kVoiceParamCount after the
  // last, so part 2 begins at byte 104.
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    const VoiceParams& voice = record.voices[static_cast<size_t>(p)];
    for (int32_t i = 0; i < kVoiceParamCount; ++i)
      out[p * kVoiceParamCount + i] = static_cast<uint8_t>(voice[static_cast<size_t>(i)]);
  }
}

bool EncodePerformanceDataBlock(const PerformanceRecord& record, PerformanceDataBlock& out) {
  if (!IsPerformanceRecordValid(record)) return false;
  PerformanceDataBlock block{};
  PcedData pced;
  // Scaling has to come before encoding: DecodePced refuses a note total above the unit's voice
  // count, so an unscaled block could not be read back.
  PerformanceToPced(record, pced);
  if (!EncodePced(pced, block.data() + kDataBlockPced)) return false;
  if (!EncodeEffectData(record.effectData, block.data() + kDataBlockEffect)) return false;
  block[0] = kDataBlockVersion;
  block[kDataBlockControllerReceive] = static_cast<uint8_t>(record.controllerReceive);
  block[kDataBlockPitchBendReceive] = static_cast<uint8_t>(record.pitchBendReceive);
  uint8_t flags = 0;
  if (record.tuning.octavePresent) {
    flags |= kDataBlockOctavePresent;
    EncodeOctaveTuning(record.tuning, block.data() + kDataBlockOctaveTuning, kOctaveTuningBlockSize);
  }
  if (record.tuning.fullPresent) {
    flags |= kDataBlockFullPresent;
    EncodeFullTuning(record.tuning.full, block.data() + kDataBlockFullTuning, kFullTuningBlockSize);
  }
  block[kDataBlockFlags] = flags;
  PerformancePartVoices(record, block.data() + kDataBlockVoices);
  out = block;
  return true;
}

bool BuildPerformanceFromSysEx(const uint8_t* pced, std::size_t pcedSize, const uint8_t* effect,
                               std::size_t effectSize, const uint8_t* voices, PerformanceRecord& out) {
  // The two decoders below refuse null for pced and effect, so voices is the one pointer tested
  // here. Its length is not passed in, so the caller must guarantee all 832 bytes.
  if (voices == nullptr) return false;
  PerformanceRecord record;
  if (!DecodePced(pced, pcedSize, record.pced)) return false;
  if (!DecodeEffectData(effect, effectSize, record.effectData)) return false;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    VoiceParams& voice = record.voices[static_cast<size_t>(p)];
    for (int32_t i = 0; i < kVoiceParamCount; ++i) {
      const int32_t v = voices[p * kVoiceParamCount + i];
      if (v < VoiceParamMin(i) || v > VoiceParamMax(i)) return false;
      voice[static_cast<size_t>(i)] = v;
    }
  }
  // The PCED holds an output per part but no pan, so any finer position the part once had cannot
  // be recovered here.
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    record.pans[static_cast<size_t>(p)] =
        static_cast<int8_t>(PanFromOutAssign(record.pced.parts[static_cast<size_t>(p)].output));
  }
  out = record;
  return true;
}

bool DecodePerformanceDataBlock(const PerformanceDataBlock& block, PerformanceRecord& out) {
  if (block[0] != kDataBlockVersion || block[kDataBlockControllerReceive] > kReceiveSettingMax ||
      block[kDataBlockPitchBendReceive] > kReceiveSettingMax || block[kDataBlockFlags] > 3) {
    return false;
  }
  PerformanceRecord record;
  if (!BuildPerformanceFromSysEx(block.data() + kDataBlockPced, kPcedSize, block.data() + kDataBlockEffect,
                                 kEffectBlockSize, block.data() + kDataBlockVoices, record)) {
    return false;
  }
  record.controllerReceive = block[kDataBlockControllerReceive];
  record.pitchBendReceive = block[kDataBlockPitchBendReceive];
  const uint8_t flags = block[kDataBlockFlags];
  // A table is decoded only when its flag is set; the bytes of an unflagged table are not looked
  // at and the record keeps its default tuning for it.
  if ((flags & kDataBlockOctavePresent) != 0 &&
      !DecodeOctaveTuning(record.tuning, block.data() + kDataBlockOctaveTuning, kOctaveTuningBlockSize)) {
    return false;
  }
  if ((flags & kDataBlockFullPresent) != 0 &&
      !DecodeFullTuningInto(record.tuning, block.data() + kDataBlockFullTuning, kFullTuningBlockSize)) {
    return false;
  }
  // Each piece has passed its own decoder by now, but the finished record must also hold as a
  // whole before it replaces the caller's.
  if (!IsPerformanceRecordValid(record)) return false;
  out = record;
  return true;
}

}  // namespace qrvn
