// The audio thread: block processing, MIDI and SysEx input, the output stage
// per sample, and the preparation of all of it in OnReset.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/voice_mapping.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"

namespace qrvn {

// ---- Block processing --------------------------------------------------------

void Quorvane::ProcessBlock(double** inputs, double** outputs, int nFrames) {
  (void)inputs;
  if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || nFrames <= 0) return;

  mRenderer.UpdatePolyphony(mPerformance.AudioActive());
  mPerformance.TakePublished();
  mPerformance.ApplyTuneAndSolo(mMasterTuneCents.load(std::memory_order_relaxed));
  mPerformance.DrainEdits();
  ApplyPendingEngineChanges();

  RenderBlockInfo info;
  info.tempo = GetTempo();
  info.ppqPos = GetPPQPos();
  info.transportRunning = GetTransportIsRunning();
  info.performanceActive = mPerformance.AudioActive();
  if (mRenderer.Render(outputs[0], outputs[1], nFrames, info)) mPerformance.Report();
}

void Quorvane::RenderDispatchMidi(int upTo) { DispatchBlockMidi(upTo); }

void Quorvane::RenderApplyPendingChanges() { ApplyPendingEngineChanges(); }

void Quorvane::DispatchBlockMidi(int upTo) {
  kit::IMidiQueue& queue = mRenderer.Midi();
  while (!queue.Empty() && queue.Peek().mOffset <= upTo) {
    const kit::IMidiMsg msg = queue.Peek();
    queue.Remove();
    const auto kind = msg.StatusMsg();
    if (kind == kit::IMidiMsg::kControlChange && (msg.mData1 >= 123 || msg.mData1 == 120))
      mScopeCapture.BlockAllNotesOff(msg.mOffset);
    switch (kind) {
      case kit::IMidiMsg::kControlChange:
      case kit::IMidiMsg::kChannelAftertouch:
      case kit::IMidiMsg::kPitchWheel:
        if (mPerformance.AudioActive()) {
          // The Performance engine keeps every built-in meaning whatever the
          // MIDI map holds; mapped targets act on top of it.
          mRenderer.Performance().HandleMidi(msg.mStatus, msg.mData1, msg.mData2);
          if (kind == kit::IMidiMsg::kControlChange) {
            mMidiControl.HandleMappedCc(msg.mData1, msg.mData2, &mPerformance.AudioPerformance().record);
          } else if (kind == kit::IMidiMsg::kPitchWheel) {
            mRenderer.Display().pitchBend.store(((msg.mData2 * 128 + msg.mData1) - 8192) / 8192.0, std::memory_order_relaxed);
          } else if (kind == kit::IMidiMsg::kChannelAftertouch) {
            mRenderer.Display().breath.store(msg.mData1 / 127.0, std::memory_order_relaxed);
          }
        } else {
          HandleSingleVoiceController(msg);
        }
        break;
      case kit::IMidiMsg::kNoteOn:
      case kit::IMidiMsg::kNoteOff: {
        const int note = msg.NoteNumber();
        const int channel = msg.Channel();
        if (kind == kit::IMidiMsg::kNoteOn && msg.Velocity() > 0) {
          if (mRenderer.Arpeggiator() != nullptr) {
            mRenderer.Arpeggiator()->NoteOn(note, msg.Velocity() / 127.0, channel);
          } else if (mPerformance.AudioActive()) {
            mRenderer.Performance().NoteOn(channel, note, msg.Velocity());
          } else {
            mRenderer.SingleVoice().NoteOn(note, msg.Velocity());
            mScopeCapture.BlockNoteOn(note, msg.mOffset);
          }
        } else if (mRenderer.Arpeggiator() != nullptr) {
          mRenderer.Arpeggiator()->NoteOff(note);
        } else if (mPerformance.AudioActive()) {
          mRenderer.Performance().NoteOff(channel, note);
        } else {
          mRenderer.SingleVoice().NoteOff(note);
          mScopeCapture.BlockNoteOff(note, msg.mOffset);
        }
        break;
      }
      default:
        break;  // Program Change and anything else: nothing
    }
  }
}

// ---- MIDI and SysEx input ------------------------------------------------------

void Quorvane::ProcessMidiMsg(const kit::IMidiMsg& msg) {
  SendMidiMsg(msg);  // MIDI thru: every message, unchanged
  switch (msg.StatusMsg()) {
    case kit::IMidiMsg::kProgramChange: {
      // The receiving unit selects the program on the UI side, in order
      // with the host's SysEx.
      const uint8_t bytes[2] = {msg.mStatus, static_cast<uint8_t>(msg.mData1 & 0x7F)};
      mSysExIntake.Receive(kit::ISysEx(msg.mOffset, bytes, 2));
      return;
    }
    case kit::IMidiMsg::kNoteOff:
    case kit::IMidiMsg::kNoteOn:
    case kit::IMidiMsg::kControlChange:
    case kit::IMidiMsg::kChannelAftertouch:
    case kit::IMidiMsg::kPitchWheel:
      mRenderer.Midi().Add(msg);
      return;
    default:
      HandleSingleVoiceController(msg);
      return;
  }
}

void Quorvane::ProcessSysEx(const kit::ISysEx& msg) {
  // As the plug-in formats hand it over: what changes the voice is applied
  // here, at the message's sample; the rest waits for the UI timer.
  (void)ReceiveHostSysEx(msg);
}

bool Quorvane::ReceiveHostSysEx(const kit::ISysEx& msg) { return mSysExIntake.Receive(msg); }

void Quorvane::HandleSingleVoiceController(const kit::IMidiMsg& msg) {
  switch (msg.StatusMsg()) {
    case kit::IMidiMsg::kControlChange: {
      const int c = msg.mData1;
      const int v = msg.mData2;
      const double x = v / 127.0;
      // A controller assigned in the MIDI map loses its built-in meaning.
      const bool mapped = mMidiControl.IsCcMapped(c);
      if (!mapped) {
        switch (c) {
          case 1:
            mRenderer.Display().modWheel.store(x, std::memory_order_relaxed);
            mRenderer.SingleVoice().SetModWheel(x);
            break;
          case 2:
            mRenderer.Display().breath.store(x, std::memory_order_relaxed);
            mRenderer.SingleVoice().SetBreath(x);
            break;
          case 4:
            mRenderer.Display().singleFoot.store(x, std::memory_order_relaxed);
            mRenderer.SingleVoice().SetFoot(x);
            break;
          case 5: {
            kit::IParam* p = GetParam(kVpPortamentoTime);
            p->Set(MidiValueTo99(v));
            OnParamChange(kVpPortamentoTime);
            ParamMovedOnAudioThread(kVpPortamentoTime, p->GetNormalized());
            break;
          }
          case 7: {
            const double vol = std::clamp(x, 0.0, 1.0);
            mRenderer.Display().singleVolume.store(vol, std::memory_order_relaxed);
            mRenderer.SingleVoice().SetVolume(vol);
            break;
          }
          case 64:
            mRenderer.SingleVoice().SetSustain(x >= 0.5);
            break;
          case 65: {
            const bool on = x >= 0.5;
            mRenderer.Display().singlePortamentoSwitch.store(on, std::memory_order_relaxed);
            mRenderer.SingleVoice().SetPortamentoSwitch(on);
            break;
          }
          case 120:  // all sound off: silent at once
            if (dsp::Arpeggiator* arp = mRenderer.Chain().FindActiveArpeggiator()) arp->Reset();
            mRenderer.SingleVoice().AllSoundOff();
            break;
          case 121: {  // reset all controllers, shown as they now are
            const PartState rest;
            mRenderer.SingleVoice().ResetControllers();
            mRenderer.Display().modWheel.store(rest.modWheel, std::memory_order_relaxed);
            mRenderer.Display().breath.store(rest.breath, std::memory_order_relaxed);
            mRenderer.Display().singleFoot.store(rest.foot, std::memory_order_relaxed);
            mRenderer.Display().pitchBend.store(rest.pitchBend, std::memory_order_relaxed);
            mRenderer.Display().singlePortamentoSwitch.store(rest.portamentoSwitch != 0, std::memory_order_relaxed);
            break;
          }
          case 123:  // channel mode messages are never mapped, and act even while learning
          case 124:
          case 125:
          case 126:
          case 127:
            if (dsp::Arpeggiator* arp = mRenderer.Chain().FindActiveArpeggiator()) arp->Reset();
            mRenderer.SingleVoice().AllVoicesOff();
            break;
          default:
            break;
        }
      }
      mMidiControl.HandleMappedCc(c, v);
      break;
    }
    case kit::IMidiMsg::kChannelAftertouch: {
      const double b = msg.mData1 / 127.0;
      mRenderer.Display().breath.store(b, std::memory_order_relaxed);
      mRenderer.SingleVoice().SetBreath(b);
      break;
    }
    case kit::IMidiMsg::kPitchWheel:
      mRenderer.Display().pitchBend.store(msg.PitchWheel(), std::memory_order_relaxed);
      mRenderer.SingleVoice().SetPitchBend((msg.mData2 - 64) / 64.0);
      break;
    default:
      break;
  }
}

// ---- Preparation -----------------------------------------------------------------

bool Quorvane::AnyEffectOn() {
  if (GetParam(kParamFxMasterBypass)->Value() != 0.0) return false;
  for (int s = 0; s < dsp::kNumFxSlots; ++s) {
    if (GetParam(FxTypeParam(s))->Int() != 0 && GetParam(kParamFxBypassFirst + s)->Value() == 0.0) return true;
  }
  return false;
}

int Quorvane::GetTailSamples() {
  return AnyEffectOn() ? static_cast<int>(kEffectTailSeconds * GetSampleRate()) : 0;
}

// Audio thread, before the block in which the host's transport starts. When
// no key is held and nothing is heard, no tail either, every clock that runs
// by itself (the chips', the LFOs', the rate converter's phase, the effects'
// modulators) goes back to a fixed position and what released notes left
// below hearing ends, so what is rendered from here depends only on the
// host's timeline: two bounces of one session are the same samples however
// many blocks the host ran before each and whatever it played. Nothing
// happens while a note or a tail sounds (the Performance engine is not
// re-anchored).
bool Quorvane::ReAnchorClocksIfSilent() {
  if (mPerformance.AudioActive()) return false;
  // An effect may hold sound it has not given out yet (an echo): with one
  // on, the output must have been silent for as long as the tail the
  // plug-in reports to the host.
  const double rate = mRenderer.PreparedSampleRate();
  return mRenderer.ReAnchorClocksIfSilent(AnyEffectOn() ? static_cast<int64_t>(kEffectTailSeconds * rate) : 1);
}
void Quorvane::OnReset() {
  QRVN_CHECK_UI();
  Logger& log = Logger::Instance();
  const double fs = GetSampleRate();
  log.Log("OnReset: sampleRate=%.1f", fs);

  const int block = GetBlockSize() > 0 ? GetBlockSize() : 512;
  mRenderer.Prepare(fs, block);
  if (mPerformance.AudioActive()) mRenderer.Performance().ApplyPerformance(mPerformance.AudioPerformance().record);

  const int32_t latency = mRenderer.LatencySamples();
  if (latency != mReportedLatency) {
    mReportedLatency = latency;
    SetLatency(latency);
  }

  for (int s = 0; s < dsp::kNumFxSlots; ++s)
    mRenderer.Chain().SetSlotBypass(s, GetParam(kParamFxBypassFirst + s)->Value() != 0.0);

  ApplyAllParameters();
  // No block runs now: carry the handed-over voice values out at once.
  ApplyPendingEngineChanges();
  mRenderer.Start(fs);

  mMidiControl.DeriveCcMap(false);

  log.Log("OnReset: done (native=%.3f Hz, ratio=%.4f, latency=%d)", ChipRateResampler::kChipRate,
          mRenderer.Resampler().GetRatio(), latency);
}

void Quorvane::OnActivate(bool active) {
  QRVN_CHECK_UI();
  if (!active) return;
  const double prepared = mRenderer.PreparedSampleRate();
  const double current = GetSampleRate();
  if (current != prepared || std::isnan(current) || std::isnan(prepared)) {
    Logger::Instance().Log("OnActivate: sampleRate %.1f -> %.1f without OnReset, re-preparing", prepared, current);
    OnReset();
  }
}

}  // namespace qrvn
