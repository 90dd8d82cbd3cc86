#include "library/preset_summary_cache.h"

#include <deque>
#include <limits>

#include "library/file_helpers.h"
#include "library/path_text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/logger.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheFormat = "com.quorvane.presetSummaryCache";
constexpr int64_t kTicksSplit = 1000000000;

bool IsIntegerKind(const nlohmann::json& v) { return v.is_number_integer(); }

// The stored halves as one tick count; false when either half is out of the
// signed range or the joined value would overflow.
bool JoinTicks(const nlohmann::json& high, const nlohmann::json& low, int64_t& ticks) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (high.is_number_unsigned() && high.get<uint64_t>() > kMax) return false;
  if (low.is_number_unsigned() && low.get<uint64_t>() > kMax) return false;
  const int64_t h = high.get<int64_t>();
  const int64_t l = low.get<int64_t>();
  int64_t scaled = 0;
  if (__builtin_mul_overflow(h, kTicksSplit, &scaled)) return false;
  return !__builtin_add_overflow(scaled, l, &ticks);
}

bool TakeStampNow(const fs::path& path, FileStamp& stamp) {
  platform::FileStamp now;
  if (!platform::GetFileStamp(path, now) || !now.exists) return false;
  stamp.size = now.size;
  stamp.ticks = now.mtimeNs;
  return true;
}

std::vector<SummaryJobView> ViewOf(const std::vector<SummaryJob>& jobs) {
  std::vector<SummaryJobView> views;
  views.reserve(jobs.size());
  for (const SummaryJob& job : jobs) views.push_back({&job.path, job.stamp, job.stampValid});
  return views;
}

// The cache key of each job: the path's own bytes when they are UTF-8
// already (nearly always), else the replaced text kept in spare.
std::vector<std::string_view> KeysOf(const std::vector<SummaryJobView>& jobs, std::deque<std::string>& spare) {
  std::vector<std::string_view> keys;
  keys.reserve(jobs.size());
  for (const SummaryJobView& job : jobs) {
    const std::string& native = job.path->native();
    if (IsValidUtf8(native)) {
      keys.emplace_back(native);
    } else {
      keys.emplace_back(spare.emplace_back(PathToUtf8String(*job.path)));
    }
  }
  return keys;
}

}  // namespace

std::vector<SummaryJobView> MakeSummaryJobs(const std::vector<PresetScanEntry>& voices,
                                            const std::vector<PresetScanEntry>& performances) {
  std::vector<SummaryJobView> jobs;
  jobs.reserve(voices.size() + performances.size());
  for (const auto* list : {&voices, &performances}) {
    for (const PresetScanEntry& entry : *list) jobs.push_back({&entry.path, entry.stamp, entry.stampValid});
  }
  return jobs;
}

std::string FileTimeUnitText() { return "1/" + std::to_string(kTicksSplit); }

bool IsSummaryCacheHeader(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  const auto format = value.find("format");
  const auto version = value.find("version");
  const auto unit = value.find("timeUnit");
  return format != value.end() && format->is_string() && format->get_ref<const std::string&>() == kCacheFormat &&
         version != value.end() && IsIntegerKind(*version) && *version == 1 && unit != value.end() &&
         unit->is_string() && unit->get_ref<const std::string&>() == FileTimeUnitText();
}

bool ParseSummaryCacheEntry(const nlohmann::json& value, std::string& path, FileStamp& stamp,
                            OptionalSummary& summary) {
  if (!value.is_array() || value.size() != 5) return false;
  if (!value[0].is_string() || !value[1].is_number_unsigned() || !IsIntegerKind(value[2]) ||
      !IsIntegerKind(value[3])) {
    return false;
  }
  FileStamp s;
  s.size = value[1].get<uint64_t>();
  if (!JoinTicks(value[2], value[3], s.ticks)) return false;
  const nlohmann::json& tags = value[4];
  OptionalSummary result;
  if (tags.is_null()) {
    result = std::nullopt;
  } else if (tags.is_array() && tags.size() == 1 && (tags[0].is_array() || tags[0].is_null())) {
    PresetSummary present;
    if (tags[0].is_array()) {
      present.hasTagList = true;
      present.tags = ParseTagList(tags[0]);
    }
    result = std::move(present);
  } else {
    return false;
  }
  path = value[0].get<std::string>();
  stamp = s;
  summary = std::move(result);
  return true;
}

nlohmann::json MakeSummaryCacheEntry(const std::string& path, const FileStamp& stamp, const OptionalSummary& summary) {
  nlohmann::json tags;  // null: no summary
  if (summary) {
    nlohmann::json list;  // null: no tag list
    if (summary->hasTagList) list = summary->tags;
    tags = nlohmann::json::array({list});
  }
  return nlohmann::json::array({path, stamp.size, stamp.ticks / kTicksSplit, stamp.ticks % kTicksSplit, tags});
}

void RunSummaryWorker(SummaryWorkerContext& context) noexcept {
  for (;;) {
    const std::size_t i = context.next.fetch_add(1);
    if (i >= context.misses->size()) return;
    const std::size_t j = (*context.misses)[i];
    OptionalSummary result;
    // Nothing escapes a worker: a failure of any kind reads as no summary.
    try {
      std::string text;
      if ((*context.readText)(*(*context.jobs)[j].path, text)) result = ReadTagsFromText(text);
    } catch (...) {
      result = std::nullopt;
    }
    (*context.results)[j] = std::move(result);
  }
}

PresetSummaryCache::PresetSummaryCache(SummaryCacheIo io) : mIo(std::move(io)) {
  if (!mIo.readText) {
    mIo.readText = [](const fs::path& path, std::string& text) { return ReadFileText(path, text); };
  }
  if (!mIo.startThread) {
    mIo.startThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

void PresetSummaryCache::Load(const fs::path& cacheFile) {
  const std::string key = PathToUtf8String(cacheFile);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mLoadedFiles.insert(key).second) return;
  }
  std::error_code ec;
  const uintmax_t size = fs::file_size(cacheFile, ec);
  if (ec || size > kSummaryCacheMaxBytes) return;
  std::string text;
  if (!ReadFileText(cacheFile, text)) return;
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !IsSummaryCacheHeader(root)) return;
  const auto entries = root.find("entries");
  if (entries == root.end() || !entries->is_array()) return;
  std::lock_guard<std::mutex> lock(mMutex);
  std::size_t valid = 0;
  for (const auto& element : *entries) {
    std::string path;
    FileStamp stamp;
    OptionalSummary summary;
    if (!ParseSummaryCacheEntry(element, path, stamp, summary)) continue;
    ++valid;
    mEntries.try_emplace(std::move(path), Entry{stamp, std::move(summary)});
  }
  if (mLastSavedPath.empty()) {
    mLastSavedPath = key;
    mLastSavedCount = valid;
    mSavedCounter = mChangeCounter;
  }
}

std::vector<OptionalSummary> PresetSummaryCache::Resolve(const std::vector<SummaryJob>& jobs, int32_t limit,
                                                         std::size_t* filesRead, int32_t* threadsUsed) {
  return ResolveJobs(ViewOf(jobs), limit, filesRead, threadsUsed);
}

std::vector<OptionalSummary> PresetSummaryCache::ResolveJobs(const std::vector<SummaryJobView>& jobs, int32_t limit,
                                                             std::size_t* filesRead, int32_t* threadsUsed) {
  std::vector<OptionalSummary> results(jobs.size());
  std::vector<FileStamp> stamps(jobs.size());
  std::vector<char> stampValid(jobs.size(), 0);
  std::deque<std::string> spareKeys;
  const std::vector<std::string_view> keys = KeysOf(jobs, spareKeys);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    stamps[j] = jobs[j].stamp;
    stampValid[j] = jobs[j].stampValid ? 1 : 0;
    if (!jobs[j].stampValid) stampValid[j] = TakeStampNow(*jobs[j].path, stamps[j]) ? 1 : 0;
  }
  std::vector<std::size_t> misses;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const auto it = stampValid[j] ? mEntries.find(keys[j]) : mEntries.end();
      if (it != mEntries.end() && it->second.stamp == stamps[j]) {
        results[j] = it->second.summary;
      } else {
        misses.push_back(j);
      }
    }
  }

  SummaryWorkerContext context;
  context.misses = &misses;
  context.results = &results;
  context.jobs = &jobs;
  context.readText = &mIo.readText;
  const int32_t cap = limit < 1 ? 1 : limit;
  const int32_t wanted =
      std::min<int32_t>(static_cast<int32_t>(misses.size() / kSummaryFilesPerThread) + 1, cap);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(wanted));
  for (int32_t t = 1; t < wanted; ++t) {
    // A thread that cannot start ends the starting; those running do the work.
    try {
      std::thread thread = mIo.startThread([&context] { RunSummaryWorker(context); });
      if (!thread.joinable()) break;
      threads.push_back(std::move(thread));
    } catch (...) {
      break;
    }
  }
  RunSummaryWorker(context);
  for (std::thread& thread : threads) thread.join();
  if (threadsUsed) *threadsUsed = static_cast<int32_t>(threads.size()) + 1;

  {
    std::lock_guard<std::mutex> lock(mMutex);
    bool stored = false;
    for (const std::size_t j : misses) {
      if (!stampValid[j]) continue;
      const auto it = mEntries.find(keys[j]);
      if (it != mEntries.end()) {
        it->second = Entry{stamps[j], results[j]};
      } else {
        mEntries.emplace(std::string(keys[j]), Entry{stamps[j], results[j]});
      }
      stored = true;
    }
    if (stored) ++mChangeCounter;
  }
  if (filesRead) *filesRead = misses.size();
  return results;
}

bool PresetSummaryCache::Save(const fs::path& cacheFile, const std::vector<SummaryJob>& jobs, std::error_code& ec) {
  return SaveJobs(cacheFile, ViewOf(jobs), ec);
}

bool PresetSummaryCache::SaveJobs(const fs::path& cacheFile, const std::vector<SummaryJobView>& jobs,
                                  std::error_code& ec) {
  ec.clear();
  const std::string key = PathToUtf8String(cacheFile);
  std::deque<std::string> spareKeys;
  const std::vector<std::string_view> paths = KeysOf(jobs, spareKeys);
  nlohmann::json entries = nlohmann::json::array();
  uint64_t counter = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    std::size_t count = 0;
    for (const std::string_view path : paths) count += mEntries.count(path);
    if (mChangeCounter == mSavedCounter && mLastSavedPath == key && count == mLastSavedCount) return false;
    counter = mChangeCounter;
    for (const std::string_view path : paths) {
      const auto it = mEntries.find(path);
      if (it != mEntries.end()) {
        entries.push_back(MakeSummaryCacheEntry(it->first, it->second.stamp, it->second.summary));
      }
    }
  }
  const std::size_t written = entries.size();
  nlohmann::json root = {{"format", kCacheFormat},
                         {"version", 1},
                         {"timeUnit", FileTimeUnitText()},
                         {"entries", std::move(entries)}};
  const std::string text = DumpJsonCompact(root);
  fs::create_directories(cacheFile.parent_path(), ec);
  if (ec) return false;
  if (!ReplaceFileAtomically(cacheFile, text, ec)) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  mLastSavedPath = key;
  mLastSavedCount = written;
  mSavedCounter = counter;
  return true;
}

void PresetSummaryCache::Invalidate(const fs::path& presetFile) {
  const std::string key = PathToUtf8String(presetFile);
  std::lock_guard<std::mutex> lock(mMutex);
  mEntries.erase(key);
}

PresetSummaryCache& GetPresetSummaryCache() {
  static PresetSummaryCache cache;
  return cache;
}

fs::path GetPresetSummaryCachePath() {
  return platform::LocalDataFolder() / "Quorvane" / "preset-summary-cache.json";
}

int32_t SummaryWorkerLimit(unsigned hardwareThreads) {
  const int64_t half = static_cast<int64_t>(hardwareThreads) / 2;
  return static_cast<int32_t>(std::clamp<int64_t>(half, 1, kSummaryMaxThreads));
}

std::vector<OptionalSummary> BuildPresetSummaries(const std::vector<PresetScanEntry>& voices,
                                                  const std::vector<PresetScanEntry>& performances,
                                                  std::size_t* filesRead) {
  const std::vector<SummaryJobView> jobs = MakeSummaryJobs(voices, performances);
  const fs::path path = GetPresetSummaryCachePath();
  PresetSummaryCache& cache = GetPresetSummaryCache();
  cache.Load(path);
  std::vector<OptionalSummary> results =
      cache.ResolveJobs(jobs, SummaryWorkerLimit(std::thread::hardware_concurrency()), filesRead);
  std::error_code ec;
  cache.SaveJobs(path, jobs, ec);
  if (ec) {
    Logger::Instance().Log("PresetLibrary summary cache write failed: %s (%d) file=%s", ErrorCodeText(ec).c_str(),
                           ec.value(), PathToUtf8String(path).c_str());
  }
  return results;
}

}  // namespace qrvn
