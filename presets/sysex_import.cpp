/*
 * Writes the voices and Performances found in SysEx data as preset files. The folder functions
 * choose and create the destination and remember the chosen names in the item; the two writers
 * then go through the item's results. Documents with a memory slot become numbered slot files in
 * their bank's folder, the others get a name that is free. One tally carries limits, counters,
 * taken names and the stop flag from item to item. The writers return false only for an error; a
 * stop or a reached limit returns true.
 */
#include "presets/sysex_import.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "library/file_helpers.h"
#include "library/path_text.h"
#include "platform/json_text.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tx81z/performance_data_block.h"
#include "tx81z/performance_formats.h"

namespace qrvn {

namespace {

constexpr char kVoiceExtension[] = ".qvv";
constexpr char kPerformanceExtension[] = ".qvp";

// Lays the parameters out by index, the form in which MakeUniqueVoiceName takes a voice's values.
UniqueNameVoice ToUniqueNameVoice(const VoiceParams& voice) {
  UniqueNameVoice out{};
  for (int32_t i = 0; i < kVoiceParamCount; ++i) out[static_cast<size_t>(i)] = GetVoiceParam(voice, i);
  return out;
}

// Bytes outside A-Z stay as they are, so names that differ in the case of an accented letter count
// as different here.
std::string FoldAsciiCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A document without a slot, written under a name free in the folder and
// created without replacing: it never replaces a file that is there (the
// user's own, an earlier import, or one another import wrote a moment ago;
// then the next free name is taken).
bool WriteUnderFreeName(SysExImportItem& item, SysExImportTally& tally, const std::filesystem::path& folder,
                        const std::string& stem, std::string_view extension, const nlohmann::json& document,
                        std::string& error) {
  // Held by reference, so names taken here stay taken for later documents of the same tally.
  FolderNameSet& names = tally.NamesIn(folder);
  // Each taken name is another writer's new file; a few hundred in a row
  // would mean the folder cannot be written at all.
  constexpr int kMaxAttempts = 256;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string name = names.Free(stem, extension);
    // Taken before the write is tried. Otherwise a name that turns out to exist on disk would be
    // offered again on every attempt.
    names.Take(name + std::string(extension));
    bool nameTaken = false;
    if (WriteNewJsonFile(folder / Utf8ToPath(name + std::string(extension)), document, error, nameTaken)) {
      if (name != stem) item.renamed.emplace_back(stem, name);
      return true;
    }
    // Only a taken name is worth another try; for other failures the error text is already set.
    if (!nameTaken) return false;
  }
  error = "Failed to write file: no free name for " + stem + std::string(extension) + " in " + PathToUtf8(folder);
  return false;
}

// False, and the tally stopped, when the import is to stop before the next document.
bool MayWriteNext(SysExImportTally& tally) {
  // Once the callback has answered false, the flag stays set and the callback is not asked again,
  // not even for later items with this tally. Without a callback nothing stops the import here.
  if (!tally.stopped && tally.beforeDocument && !tally.beforeDocument()) tally.stopped = true;
  return !tally.stopped;
}

// The folder of a bank member: its bank's own when the file has several.
const std::filesystem::path& BankFolder(const std::vector<std::filesystem::path>& bankFolders, int32_t bank,
                                        const std::filesystem::path& folder) {
  // Bank -1 and banks without a folder of their own use the common folder. That includes bank 0 of
  // a single-bank file, for which ImportBankFolders returns an empty list. The result refers to
  // one of the arguments, so they must outlive it.
  return bank >= 0 && static_cast<size_t>(bank) < bankFolders.size() ? bankFolders[static_cast<size_t>(bank)]
                                                                     : folder;
}

// Only the name and the voice values come from the import; volume and effects are the caller's
// defaults.
nlohmann::json ImportedVoiceDocument(const SysExImportVoice& voice, const ImportDocumentDefaults& defaults) {
  return MakeVoiceDocumentJson(voice.name, VoiceValuesToJson(voice.voice), defaults.patchVolumeDb,
                               defaults.effects);
}

}  // namespace

// A file with a single document goes straight into base and sets flat. A count of 0 also returns
// base but leaves flat false, so the caller can tell the two apart.
std::filesystem::path ImportDestinationFolder(ImportFolderState& state, SysExImportItem& item,
                                              const std::filesystem::path& base, size_t count, bool& flat) {
  flat = false;
  if (!state.perFileSubfolders || count == 0) return base;
  if (count == 1) {
    flat = true;
    return base;
  }
  // The name is chosen once and kept in the item, so a later call for the same item returns the
  // same folder instead of asking for another unique name.
  if (item.subfolder.empty()) {
    bool reused = false;
    item.subfolder = MakeUniqueVoiceName(state.names, SanitizeFileName(item.sourceName, "TX81Z"), nullptr, reused);
  }
  std::filesystem::path folder = base;
  std::filesystem::path sub;
  // A name that cannot be converted to a path leaves the folder at base.
  if (Utf8ToPath(item.subfolder, sub)) folder /= sub;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::vector<std::filesystem::path> ImportBankFolders(ImportFolderState& state, SysExImportItem& item,
                                                     const std::filesystem::path& base, int32_t banks,
                                                     int32_t used) {
  std::vector<std::filesystem::path> folders;
  // An empty list is the normal answer for one bank; BankFolder then falls back to the common
  // folder.
  if (banks <= 1) return folders;
  // Stops at the highest bank in use: 4 banks with 2 used give two folders. A gap below that still
  // gets a folder, because BankFolder finds them by bank number.
  for (int32_t b = 0; b < std::min(banks, used); ++b) {
    // Names are added in bank order and kept, so a second call reuses them and adds only those
    // still lacking. Bank index 0 of "Set" asks for "Set bank 1".
    if (static_cast<size_t>(b) >= item.bankSubfolders.size()) {
      bool reused = false;
      item.bankSubfolders.push_back(MakeUniqueVoiceName(
          state.names, SanitizeFileName(item.sourceName + " bank " + std::to_string(b + 1), "TX81Z"), nullptr,
          reused));
    }
    std::filesystem::path folder = base;
    std::filesystem::path sub;
    if (Utf8ToPath(item.bankSubfolders[static_cast<size_t>(b)], sub)) folder /= sub;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    folders.push_back(std::move(folder));
  }
  return folders;
}

FolderNameSet::FolderNameSet(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error code ends the loop without an exception, so a folder that does not exist yet gives
  // an empty set. Subfolders are entered as well, since a file cannot take their names either.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    mTaken.insert(FoldAsciiCase(it->path().filename().string()));
  }
}

std::string FolderNameSet::Free(const std::string& stem, std::string_view extension) {
  const std::string ext(extension);
  // Case is ignored: with "bass.qvv" in the folder, the stem "Bass" counts as taken.
  if (mTaken.count(FoldAsciiCase(stem + ext)) == 0) return stem;
  // Names are only ever added during an import, so numbers below the last
  // one handed out for this stem stay taken: the search resumes there.
  int& next = mNextNumber.try_emplace(FoldAsciiCase(stem + ext), 2).first->second;
  // With "Bass" and "Bass (2)" taken, the search moves from 2 to 3 and returns "Bass (3)". The
  // name is only proposed; until Take is called, the next call returns it again.
  std::string name = stem + " (" + std::to_string(next) + ")";
  while (mTaken.count(FoldAsciiCase(name + ext)) != 0) name = stem + " (" + std::to_string(++next) + ")";
  return name;
}

// Expects the full name with its extension, because Free looks up the stem and extension together.
void FolderNameSet::Take(const std::string& fileName) { mTaken.insert(FoldAsciiCase(fileName)); }

// The folder is read from disk once per tally, on first use. Files that others add later are
// noticed only when a write finds the name taken.
FolderNameSet& SysExImportTally::NamesIn(const std::filesystem::path& folder) {
  auto it = folders.find(folder);
  if (it == folders.end()) it = folders.emplace(folder, FolderNameSet(folder)).first;
  return it->second;
}

// Reads the folder anew and reserves nothing, so two calls with no write in between return the
// same name.
std::string FreeDocumentName(const std::filesystem::path& folder, const std::string& stem,
                             std::string_view extension) {
  FolderNameSet names(folder);
  return names.Free(stem, extension);
}

// This is the highest bank number plus one, not the number of different banks: banks 0 and 2 give
// 3. Voices with bank -1 add nothing, so a list of only those gives 0.
int32_t UsedBanks(const std::vector<SysExImportVoice>& voices) {
  int32_t used = 0;
  for (const auto& voice : voices) used = std::max(used, voice.bank + 1);
  return used;
}

int32_t UsedBanks(const std::vector<SysExImportPerformance>& performances) {
  int32_t used = 0;
  for (const auto& perf : performances) used = std::max(used, perf.bank + 1);
  return used;
}

// Without banks every voice counts as loose, whatever its bank number says.
size_t LooseCount(const std::vector<SysExImportVoice>& voices, bool banked) {
  return banked ? static_cast<size_t>(std::count_if(voices.begin(), voices.end(),
                                                    [](const auto& v) { return v.bank < 0; }))
                : voices.size();
}

size_t LooseCount(const std::vector<SysExImportPerformance>& performances, bool banked) {
  return banked ? static_cast<size_t>(std::count_if(performances.begin(), performances.end(),
                                                    [](const auto& p) { return p.bank < 0; }))
                : performances.size();
}

// Both the name and the sound must match, so a real sound that happens to be called "Init" is
// still imported. A voice without a slot is not a filler, and a single Init voice can therefore be
// imported.
bool IsInitSlotFiller(const SysExImportVoice& voice) {
  if (voice.slot < 0) return false;
  const std::string name = FoldAsciiCase(voice.name);
  if (name != "init" && name != "init voice") return false;
  // The Init voice as a bank carries it: through the bank's byte form, so
  // values the form rounds compare equal.
  static const VoiceParams filler = [] {
    std::array<uint8_t, kVmemVoiceSize> bytes{};
    EncodeVmemVoice(VoiceValuesFromJson(JsonObjectMember(ParseJsonText(kInitVoiceDocument), "voice")),
                    kBlankHardwareName, bytes.data());
    // Starts from the Init values, so whatever the decoder does not set keeps a defined value.
    VoiceParams decoded = kInitVoiceParams;
    DecodeVmemVoice(bytes.data(), bytes.size(), decoded);
    return decoded;
  }();
  // Matches either the values as the bank form rounds them or the exact Init values.
  return voice.voice == filler || voice.voice == kInitVoiceParams;
}

std::string NumberedFileName(std::string_view prefix, int32_t index) {
  char digits[16];
  // Slots count from 0 and file names from 1: slot 0 gives "01 ", slot 31 gives "32 " and -1 gives
  // "00 ". The sum is done in long long, so the largest index does not overflow, and its ten
  // digits still fit the buffer.
  std::snprintf(digits, sizeof digits, "%02lld ", static_cast<long long>(index) + 1);
  return std::string(prefix) + digits;
}

// The first cause that applies wins. Data that failed its checksum is reported before the texts
// about missing dumps, which would otherwise suggest that the file holds nothing of the kind. Any
// other value of what gets the general text with the message count.
std::string SysExImportError(std::string_view what, const SysExImportResult& result) {
  if (result.sourceFormat == kSysExSourceHeaderless) {
    return what == "voices" ? "The file holds headerless TX81Z Performance data, not voices"
                            : "The file holds headerless TX81Z voice data, not Performances";
  }
  if (result.messages == 0) {
    return "No SysEx messages were found in the file (Quorvane reads .syx / .mid SysEx dumps and headerless TX81Z "
           "bank data)";
  }
  if (result.rejected > 0) return "The TX81Z data in the file failed its checksum";
  if (what == "voices") return "No TX81Z voice dumps (VCED / ACED / VMEM) were found in the file";
  if (what == "performances") return "No TX81Z Performance dumps (PCED / PMEM) were found in the file";
  return "No TX81Z voice or Performance dumps were found in the file (" + std::to_string(result.messages) +
         " SysEx messages)";
}

bool WriteBankSlotVoice(const std::filesystem::path& folder, int32_t slot, std::string_view name,
                        nlohmann::json document, std::string& error, SlotWriteReport* report,
                        const std::filesystem::path& linkRoot) {
  // The slot prefix comes first and the name is made file-safe, so a name
  // from outside ("..", "a/b") never leaves the folder or hides the slot.
  const std::string prefix = NumberedFileName("I", slot);
  // A voice "Bass" for slot 0 has the prefix "I01 " and the stem "I01 Bass". The prefix is also
  // handed over by itself, so the slot can be recognised whatever name follows it.
  return WriteSlotDocument(folder, prefix, prefix + SanitizeFileName(name, "Voice"), kVoiceExtension,
                           std::move(document), error, report, linkRoot);
}

bool WriteBankSlotPerformance(const std::filesystem::path& folder, int32_t slot, std::string_view name,
                              nlohmann::json document, std::string& error, SlotWriteReport* report,
                              const std::filesystem::path& linkRoot) {
  // The letters PF keep Performance slots apart from the voice slots, which start with I.
  const std::string prefix = NumberedFileName("PF", slot);
  return WriteSlotDocument(folder, prefix, prefix + SanitizeFileName(name, "Performance"), kPerformanceExtension,
                           std::move(document), error, report, linkRoot);
}

bool WriteImportedVoices(SysExImportItem& item, const std::filesystem::path& folder,
                         const ImportDocumentDefaults& defaults, SysExImportTally& tally, std::string& error) {
  const auto& voices = item.result.voices;
  // Voices that the reader had already dropped at its own limit are added once per call, so
  // calling twice for one item counts them twice.
  tally.voicesLeftOut += item.result.voicesBeyondLimit;
  for (size_t i = 0; i < voices.size(); ++i) {
    const SysExImportVoice& voice = voices[i];
    // A stop is not an error: files written so far remain, and the rest is not counted as left
    // out.
    if (!MayWriteNext(tally)) return true;
    if (tally.voicesWritten >= tally.maxVoices) {
      // Counts everything from this voice on: 10 voices with the limit met at index 7 add 3. Init
      // fillers and duplicates among them are included, because they have not been looked at yet.
      tally.voicesLeftOut += static_cast<int32_t>(voices.size() - i);
      break;
    }
    if (voice.slot >= 0) {
      // Fillers are dropped before the slot is touched, so a file already in that slot stays.
      if (IsInitSlotFiller(voice)) {
        ++tally.initVoicesLeftOut;
        continue;
      }
      SlotWriteReport report;
      if (!WriteBankSlotVoice(BankFolder(item.voiceBankFolders, voice.bank, folder), voice.slot, voice.name,
                              ImportedVoiceDocument(voice, defaults), error, &report, tally.linkRoot)) {
        return false;
      }
      item.kept.insert(item.kept.end(), report.kept.begin(), report.kept.end());
      item.replaced.insert(item.replaced.end(), report.replaced.begin(), report.replaced.end());
      // The slot write can succeed without writing a file. Its kept and replaced names are
      // reported, but the voice is not counted.
      if (!report.written) continue;
    } else {
      // Names come from the file: only file-safe characters reach the folder.
      const std::string safeName = SanitizeFileName(voice.name, "Voice");
      const UniqueNameVoice values = ToUniqueNameVoice(voice.voice);
      bool reused = false;
      // Called only to learn whether the voice repeats one already handled with this tally, so the
      // returned name is ignored. The file name comes from WriteUnderFreeName, which also knows
      // what is in the folder.
      MakeUniqueVoiceName(tally.names, safeName, &values, reused);
      if (reused) {
        ++tally.duplicateVoices;
        continue;
      }
      if (!WriteUnderFreeName(item, tally, folder, safeName, kVoiceExtension, ImportedVoiceDocument(voice, defaults),
                              error)) {
        return false;
      }
    }
    ++item.voicesWritten;
    ++tally.voicesWritten;
  }
  return true;
}

bool BuildImportedPerformance(const PcedData& pced, const VmemBank* fileBank, const VmemBank& received,
                              PerformanceRecord& out, int32_t& unresolved) {
  std::array<uint8_t, kPcedSize> pcedBytes{};
  std::array<uint8_t, kEffectDataSize> effectBytes{};
  // The Performance is turned back into bytes so that BuildPerformanceFromSysEx can assemble it as
  // it would a received dump. The effect data are the defaults, as PcedData is the only
  // Performance data passed in.
  if (!EncodePced(pced, pcedBytes.data()) || !EncodeEffectData(EffectData{}, effectBytes.data())) return false;
  PerformanceRecord voices;
  int32_t missing = 0;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    const PcedPart& part = pced.parts[static_cast<size_t>(p)];
    const VoiceParams* voice = nullptr;
    // Only numbers below kVmemVoiceCount can be looked up in a bank. The file's own bank goes
    // first, since its Performances were most likely saved with it; the received bank fills in
    // when that has no voice.
    if (part.voiceNumber < kVmemVoiceCount) {
      if (fileBank != nullptr) voice = GetVmemVoice(*fileBank, part.voiceNumber);
      if (voice == nullptr) voice = GetVmemVoice(received, part.voiceNumber);
    }
    if (voice != nullptr) {
      voices.voices[static_cast<size_t>(p)] = *voice;
    } else if (part.maxNotes > 0) {
      ++missing;
    }
  }
  std::array<uint8_t, kPartVoiceBytesSize> voiceBytes{};
  PerformancePartVoices(voices, voiceBytes.data());
  PerformanceRecord record;
  if (!BuildPerformanceFromSysEx(pcedBytes.data(), pcedBytes.size(), effectBytes.data(), effectBytes.size(),
                                 voiceBytes.data(), record) ||
      !IsPerformanceRecordValid(record)) {
    return false;
  }
  out = record;
  // The caller's record and count change only now, so a Performance that fails adds nothing to the
  // unresolved voices.
  unresolved += missing;
  return true;
}

bool WriteImportedPerformances(SysExImportItem& item, const std::filesystem::path& folder,
                               const VmemBank& received, const ImportDocumentDefaults& defaults,
                               SysExImportTally& tally, std::string& error) {
  VmemBank fileBank;
  // The bank is decoded once for all Performances of the item. If there is none or it does not
  // decode, the lookup uses the received bank alone.
  const bool hasFileBank =
      item.result.hasVmem && DecodeVmemBank(fileBank, item.result.vmemImage.data(), item.result.vmemImage.size());
  const auto& performances = item.result.performances;
  tally.performancesLeftOut += item.result.performancesBeyondLimit;
  for (size_t i = 0; i < performances.size(); ++i) {
    const SysExImportPerformance& perf = performances[i];
    // As with voices, the stop is asked for before the limit is tested, and ending here returns
    // true.
    if (!MayWriteNext(tally)) return true;
    if (tally.performancesWritten >= tally.maxPerformances) {
      tally.performancesLeftOut += static_cast<int32_t>(performances.size() - i);
      break;
    }
    PerformanceRecord record;
    nlohmann::json document;
    if (!BuildImportedPerformance(perf.pced, hasFileBank ? &fileBank : nullptr, received, record,
                                  tally.unresolvedVoices) ||
        !PerformanceToJson(record, document)) {
      // One Performance that cannot be encoded ends this item with an error; those written before
      // it stay on disk.
      error = "The imported Performance could not be encoded.";
      return false;
    }
    // Added after PerformanceToJson, which replaces the whole document and would wipe out members
    // set earlier.
    document["effects"] = defaults.effects;
    document["patch"] = MakePatchJson(defaults.patchVolumeDb);
    // A Performance without a memory slot takes "PF00 ", which no slot of a
    // bank uses, and a free name: it is no slot file and replaces nothing.
    SlotWriteReport report;
    // WriteUnderFreeName fills no report, so success is assumed for Performances without a slot;
    // otherwise the check below would leave them uncounted. For slot files the flag starts false
    // and is left to the slot write.
    report.written = perf.slot < 0;
    const bool written =
        perf.slot >= 0
            ? WriteBankSlotPerformance(BankFolder(item.performanceBankFolders, perf.bank, folder), perf.slot,
                                       perf.name, std::move(document), error, &report, tally.linkRoot)
            : WriteUnderFreeName(item, tally, folder,
                                 NumberedFileName("PF", -1) + SanitizeFileName(perf.name, "Performance"),
                                 kPerformanceExtension, document, error);
    if (!written) return false;
    item.kept.insert(item.kept.end(), report.kept.begin(), report.kept.end());
    item.replaced.insert(item.replaced.end(), report.replaced.begin(), report.replaced.end());
    if (!report.written) continue;
    ++item.performancesWritten;
    ++tally.performancesWritten;
  }
  return true;
}

}  // namespace qrvn
