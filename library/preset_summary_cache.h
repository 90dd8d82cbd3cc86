#pragma once
// The process-wide cache of preset summaries (the tags of each library file),
// keyed by the file's full path and valid while its size and modification
// time are unchanged, kept across runs in "preset-summary-cache.json". Files
// the cache cannot answer are read by a few worker threads that are joined
// before Resolve returns.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/preset_scan.h"
#include "library/preset_tags.h"

namespace qrvn {

inline constexpr uint64_t kSummaryCacheMaxBytes = 67108864;  // 64 MiB
inline constexpr int32_t kSummaryFilesPerThread = 32;
inline constexpr int32_t kSummaryMaxThreads = 8;

struct SummaryJob {
  std::filesystem::path path;
  FileStamp stamp;
  bool stampValid = false;
};

// A job that refers to a path held elsewhere (the scan's entries), so a
// snapshot over a large library copies no paths; the path outlives the call.
struct SummaryJobView {
  const std::filesystem::path* path = nullptr;
  FileStamp stamp;
  bool stampValid = false;
};

// The jobs of a snapshot: voices first, then Performances, each in its order.
std::vector<SummaryJobView> MakeSummaryJobs(const std::vector<PresetScanEntry>& voices,
                                            const std::vector<PresetScanEntry>& performances);

using OptionalSummary = std::optional<PresetSummary>;

// How the cache reaches files and threads; tests replace them.
struct SummaryCacheIo {
  std::function<bool(const std::filesystem::path&, std::string&)> readText;  // ReadFileText when empty
  std::function<std::thread(std::function<void()>)> startThread;             // std::thread when empty
};

class PresetSummaryCache {
 public:
  explicit PresetSummaryCache(SummaryCacheIo io = {});

  // Reads the cache file once per process per path; a file that is too big,
  // unreadable or of another format, version or time unit is ignored whole.
  void Load(const std::filesystem::path& cacheFile);
  // One summary per job in job order; misses are read by min(misses / 32 + 1,
  // limit) threads, the caller included. threadsUsed counts the caller too.
  std::vector<OptionalSummary> Resolve(const std::vector<SummaryJob>& jobs, int32_t limit,
                                       std::size_t* filesRead = nullptr, int32_t* threadsUsed = nullptr);
  // True when the file was written; false with ec clear when nothing changed,
  // with ec set when writing failed.
  bool Save(const std::filesystem::path& cacheFile, const std::vector<SummaryJob>& jobs, std::error_code& ec);
  // The same over jobs that refer to the scan's paths.
  std::vector<OptionalSummary> ResolveJobs(const std::vector<SummaryJobView>& jobs, int32_t limit,
                                           std::size_t* filesRead = nullptr, int32_t* threadsUsed = nullptr);
  bool SaveJobs(const std::filesystem::path& cacheFile, const std::vector<SummaryJobView>& jobs,
                std::error_code& ec);
  void Invalidate(const std::filesystem::path& presetFile);

 private:
  struct Entry {
    FileStamp stamp;
    OptionalSummary summary;
  };

  // Looks keys up by view, so a path that is valid UTF-8 already is its own
  // key without a copy.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };

  SummaryCacheIo mIo;
  std::mutex mMutex;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> mEntries;
  std::unordered_set<std::string> mLoadedFiles;
  uint64_t mChangeCounter = 0;
  uint64_t mSavedCounter = 0;
  std::string mLastSavedPath;
  std::size_t mLastSavedCount = 0;
};

// Shared by the worker threads and the calling thread of one Resolve.
struct SummaryWorkerContext {
  std::atomic<std::size_t> next{0};
  const std::vector<std::size_t>* misses = nullptr;
  std::vector<OptionalSummary>* results = nullptr;
  const std::vector<SummaryJobView>* jobs = nullptr;
  const std::function<bool(const std::filesystem::path&, std::string&)>* readText = nullptr;
};
void RunSummaryWorker(SummaryWorkerContext& context) noexcept;

PresetSummaryCache& GetPresetSummaryCache();
// "preset-summary-cache.json" in LocalDataFolder()/Quorvane.
std::filesystem::path GetPresetSummaryCachePath();
// Half the hardware threads, at least 1 and at most 8.
int32_t SummaryWorkerLimit(unsigned hardwareThreads);
// Voices first, then Performances, each in its given order; saves the cache
// file when something changed and logs a failed save.
std::vector<OptionalSummary> BuildPresetSummaries(const std::vector<PresetScanEntry>& voices,
                                                  const std::vector<PresetScanEntry>& performances,
                                                  std::size_t* filesRead = nullptr);

// One valid entry of a cache file.
struct SummaryCacheFileEntry {
  std::string path;
  FileStamp stamp;
  OptionalSummary summary;

  friend bool operator==(const SummaryCacheFileEntry&, const SummaryCacheFileEntry&) = default;
};
// The valid entries of a cache file's text, in file order, read without
// building the whole document; false when the text is not JSON or its header
// or "entries" array is refused. Takes what IsSummaryCacheHeader and
// ParseSummaryCacheEntry take from the parsed document.
bool ReadSummaryCacheText(std::string_view text, std::vector<SummaryCacheFileEntry>& entries);

bool IsSummaryCacheHeader(const nlohmann::json& value);
bool ParseSummaryCacheEntry(const nlohmann::json& value, std::string& path, FileStamp& stamp,
                            OptionalSummary& summary);
nlohmann::json MakeSummaryCacheEntry(const std::string& path, const FileStamp& stamp, const OptionalSummary& summary);
// The tick period of the stamps: nanoseconds, "1/1000000000".
std::string FileTimeUnitText();

}  // namespace qrvn
