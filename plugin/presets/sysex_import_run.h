#pragma once
// One "importSysExFile" request while it runs in the background: first its
// files are read (a BackgroundTask), then, back on the UI thread, the folders
// are chosen, then its documents are written (another BackgroundTask), and
// the UI thread answers. A "dumpSysExFileToHardware" request reads its one
// file the same way, then the UI thread hands its messages to the link. The
// work thread alone touches this while a task runs; the UI thread only
// before it starts and after it was collected.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/library_root.h"
#include "presets/sysex_import.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

struct SysExImportRun {
  enum class Phase { Reading, Writing };

  std::string operation;
  nlohmann::json request;
  std::string what;
  bool takeVoices = true;
  bool takePerformances = true;
  LibraryRoot library;
  Phase phase = Phase::Reading;
  std::vector<SysExImportItem> items;
  bool anyVoices = false;
  bool anyPerformances = false;

  // A dump to the unit: the file's TX81Z messages in file order, and how
  // many SysEx messages it held in all.
  bool hardwareDump = false;
  std::vector<std::vector<uint8_t>> dumpMessages;
  int32_t dumpFound = 0;

  // Chosen before the documents are written.
  std::filesystem::path voiceFolder;
  std::filesystem::path performanceFolder;
  ImportDocumentDefaults defaults;
  VmemBank received;

  // What the writing did.
  ImportFolderState folders;
  SysExImportTally tally;
  std::string error;  // the failed write's text, or why nothing could be written
  bool cancelled = false;

  // The progress last told to the page.
  int32_t shownDone = -1;
  int32_t shownTotal = -1;
};

}  // namespace qrvn
