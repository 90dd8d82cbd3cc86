#pragma once
// Turning what a TX81Z SysEx file held into library documents: the texts for
// a file that held nothing usable, the numbered slot names of bank members,
// and the writers that put one file's voices and Performances into a folder.
// No dialogs and no plug-in state: the caller chooses the folders and hands
// in the default effects and Patch Volume of new documents.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/file_helpers.h"
#include "library/preset_names.h"
#include "tx81z/performance_record.h"
#include "tx81z/sysex_file.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

// prefix, then index + 1 with at least two digits, then a blank: ("I", 0)
// gives "I01 ", ("PF", 23) gives "PF24 ".
std::string NumberedFileName(std::string_view prefix, int32_t index);

// Why a file held nothing usable for what ("voices", "performances" or
// anything else for both).
std::string SysExImportError(std::string_view what, const SysExImportResult& result);

// One imported file and what became of it.
struct SysExImportItem {
  std::filesystem::path path;
  std::string sourceName;
  SysExImportResult result;
  bool forVoices = false;        // voices are taken and the file holds some
  bool forPerformances = false;  // likewise for Performances
  std::string error;
  std::string subfolder;         // the file's own subfolder, empty when none
  // A file of several banks: one subfolder a bank (index = the bank in the
  // file), beside the file's own; the folders of its voice banks and of its
  // Performance banks.
  std::vector<std::string> bankSubfolders;
  std::vector<std::filesystem::path> voiceBankFolders;
  std::vector<std::filesystem::path> performanceBankFolders;
  int32_t voicesWritten = 0;
  int32_t performancesWritten = 0;
  // Documents without a slot whose name was taken in the folder: the name
  // and the free one they were written under (file names without extension).
  std::vector<std::pair<std::string, std::string>> renamed;
  // Write-protected slot files left in place (file names).
  std::vector<std::string> kept;
  // Files already there that slot files took the place of: the slot's own
  // name written over, or another file of the slot removed (file names).
  std::vector<std::string> replaced;

  SysExImportItem() = default;
  SysExImportItem(SysExImportItem&&) noexcept = default;
  SysExImportItem& operator=(SysExImportItem&&) noexcept = default;
};

// The subfolders handed out within one import, one per imported file.
struct ImportFolderState {
  bool perFileSubfolders = false;  // on when more than one file is imported
  UniqueNameRegistry names;
};

// Where one file's voices (or Performances) go: the base folder when every
// file goes there, or when the file holds exactly one (flat is then set);
// else base / the file's own subfolder, named once per file after it and made
// unique within the import, and created.
std::filesystem::path ImportDestinationFolder(ImportFolderState& state, SysExImportItem& item,
                                              const std::filesystem::path& base, size_t count, bool& flat);

// The folders of a file's banks when it holds more than one (banks): each
// bank keeps its slot names I01..I32 (PF01..PF24) in base / a subfolder named
// after the file and the bank ("name bank 2"), made unique within the import
// once per file and created (the first used ones only: the banks a capped
// read kept). Empty when banks is 1 or less.
std::vector<std::filesystem::path> ImportBankFolders(ImportFolderState& state, SysExImportItem& item,
                                                     const std::filesystem::path& base, int32_t banks,
                                                     int32_t used);
// How many banks of a file have members kept: the highest bank + 1.
int32_t UsedBanks(const std::vector<SysExImportVoice>& voices);
int32_t UsedBanks(const std::vector<SysExImportPerformance>& performances);
// The members that go to the file's own folder: those of no bank when the
// banks have folders of their own (banked), else all.
size_t LooseCount(const std::vector<SysExImportVoice>& voices, bool banked);
size_t LooseCount(const std::vector<SysExImportPerformance>& performances, bool banked);

// The default sound settings every imported document carries.
struct ImportDocumentDefaults {
  nlohmann::json effects = nlohmann::json::object();
  double patchVolumeDb = 0.0;
};

// The most one import writes. A TX81Z holds 32 voices and 24 Performances,
// so this takes a file of eight banks; a file of tens of thousands of dumps
// (a few megabytes) would otherwise fill the disk with files, one each.
inline constexpr int32_t kMaxImportVoices = 256;
inline constexpr int32_t kMaxImportPerformances = 192;
// So no file needs more of its voices kept than one import writes.
inline constexpr SysExImportLimits kImportReadLimits{kMaxImportVoices, kMaxImportPerformances};

// The file names of one folder (ASCII letters folded), listed once and then
// kept up to date by the import, so finding a free name costs no listing.
class FolderNameSet {
 public:
  explicit FolderNameSet(const std::filesystem::path& folder);
  // stem when stem + extension is free, else the first free of stem + " (2)",
  // " (3)"...; the stem without the extension. The name is not taken here.
  std::string Free(const std::string& stem, std::string_view extension);
  void Take(const std::string& fileName);

 private:
  std::unordered_set<std::string> mTaken;
  std::unordered_map<std::string, int> mNextNumber;  // per folded stem + extension
};

// Counters shared by all the files of one import.
struct SysExImportTally {
  UniqueNameRegistry names;  // edit-buffer voices named so far
  std::map<std::filesystem::path, FolderNameSet> folders;  // listed on first use
  int32_t maxVoices = kMaxImportVoices;
  int32_t maxPerformances = kMaxImportPerformances;
  int32_t voicesWritten = 0;
  int32_t performancesWritten = 0;
  int32_t unresolvedVoices = 0;
  int32_t duplicateVoices = 0;
  int32_t voicesLeftOut = 0;        // beyond maxVoices
  int32_t performancesLeftOut = 0;  // beyond maxPerformances
  int32_t initVoicesLeftOut = 0;    // Init voices that only filled a bank's empty slots
  // The library: a slot file that is a link leading inside it is written
  // through; any other link is refused, never replaced.
  std::filesystem::path linkRoot;
  // Asked before each document is written; false stops the writers there
  // (stopped is then set), as when the user cancels.
  std::function<bool()> beforeDocument;
  bool stopped = false;

  FolderNameSet& NamesIn(const std::filesystem::path& folder);
};

// A bank voice that only fills an empty slot: the Init voice under its own
// name ("Init" as banks built from a library are filled, or the unit's
// "INIT VOICE").
bool IsInitSlotFiller(const SysExImportVoice& voice);

// One bank voice as the slot file "Inn name.qvv" (slot 0..31), replacing
// the slot's earlier file; the name is made file-safe ("Voice" when nothing
// is left).
// A link in the slot's name is written through when it leads inside linkRoot
// (see WriteSlotDocument).
bool WriteBankSlotVoice(const std::filesystem::path& folder, int32_t slot, std::string_view name,
                        nlohmann::json document, std::string& error, SlotWriteReport* report = nullptr,
                        const std::filesystem::path& linkRoot = {});

// One Performance memory as the slot file "PFnn name.qvp" (slot 0..23),
// replacing the slot's earlier file; the name is made file-safe
// ("Performance" when nothing is left).
bool WriteBankSlotPerformance(const std::filesystem::path& folder, int32_t slot, std::string_view name,
                              nlohmann::json document, std::string& error, SlotWriteReport* report = nullptr,
                              const std::filesystem::path& linkRoot = {});

// Bank voices become the slot files "Inn name.qvv", each bank of a file of
// several in its folder of item.voiceBankFolders (Init voices that only
// fill empty slots are left out and counted); edit-buffer voices are
// written under a name that is free in the folder, created without
// replacing anything, and a voice identical to one already written in this
// import under its name is counted as a duplicate instead. Write-protected
// slot files stay (item.kept). Beyond the tally's maxVoices the rest is
// counted, not written, and so are the voices the read left out (beyond its
// limits). False with the writer's text at the first failed write (earlier
// files stay).
bool WriteImportedVoices(SysExImportItem& item, const std::filesystem::path& folder,
                         const ImportDocumentDefaults& defaults, SysExImportTally& tally, std::string& error);

// Each Performance of a memory bulk becomes the slot file "PFnn name.qvp"
// (in its bank's folder of item.performanceBankFolders when there are several);
// one without a slot (an edit-buffer dump, headerless data) becomes
// "PF00 name.qvp" under a name free in the folder, so it replaces nothing. A
// part's voice number below 32 takes its voice from the
// file's own bank, else from received; used parts left without a voice keep
// the INIT voice and are counted as unresolved. Beyond the tally's
// maxPerformances the rest is counted, not written.
bool WriteImportedPerformances(SysExImportItem& item, const std::filesystem::path& folder,
                               const VmemBank& received, const ImportDocumentDefaults& defaults,
                               SysExImportTally& tally, std::string& error);

// stem + extension when no file of the folder has that name (ASCII letters
// compared without case), else the first free of stem + " (2)", " (3)"...;
// the stem without the extension.
std::string FreeDocumentName(const std::filesystem::path& folder, const std::string& stem,
                             std::string_view extension);

// The record of one imported PCED with its part voices looked up as above;
// false when the PCED cannot be made into a valid Performance.
bool BuildImportedPerformance(const PcedData& pced, const VmemBank* fileBank, const VmemBank& received,
                              PerformanceRecord& out, int32_t& unresolved);

}  // namespace qrvn
