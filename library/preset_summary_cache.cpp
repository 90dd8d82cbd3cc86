/*
 * Remembers the tags of preset files, in memory and in a JSON file, so that a preset whose size
 * and modification time are unchanged need not be read again. BuildPresetSummaries shows the order
 * of calls: Load merges the cache file, ResolveJobs answers from the entries and reads the misses
 * on several threads, and SaveJobs writes back the entries of the current jobs. The entries and
 * the record of the last save are guarded by mMutex, which is not held while files are read or
 * written. Results stand in the order of the jobs.
 */
#include "library/preset_summary_cache.h"

#include <deque>
#include <limits>

#include "library/file_helpers.h"
#include "library/path_text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/json_text.h"
#include "platform/logger.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheFormat = "com.quorvane.presetSummaryCache";
// A tick count is stored as quotient and remainder of this number: 1700000000123456789 becomes
// 1700000000 and 123456789. The number is also part of the "timeUnit" text, so a file written with
// another split fails the header check.
constexpr int64_t kTicksSplit = 1000000000;

bool IsIntegerKind(const nlohmann::json& v) { return v.is_number_integer(); }

// An integer as the parser gives it: of the unsigned kind (never negative)
// or the signed kind.
struct IntegerValue {
  // Tells which of the two fields below holds the value; the other one stays 0.
  bool isUnsigned = false;
  uint64_t u = 0;
  int64_t i = 0;
};

IntegerValue IntegerOf(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return {true, v.get<uint64_t>(), 0};
  return {false, 0, v.get<int64_t>()};
}

// The stored halves as one tick count; false when either half is out of the
// signed range or the joined value would overflow.
bool JoinTicks(const IntegerValue& high, const IntegerValue& low, int64_t& ticks) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if ((high.isUnsigned && high.u > kMax) || (low.isUnsigned && low.u > kMax)) return false;
  const int64_t h = high.isUnsigned ? static_cast<int64_t>(high.u) : high.i;
  const int64_t l = low.isUnsigned ? static_cast<int64_t>(low.u) : low.i;
  int64_t scaled = 0;
  // Halves 5 and 7 give 5000000007. When the addition overflows, ticks has still been written, so
  // callers may use it only after a true result.
  if (__builtin_mul_overflow(h, kTicksSplit, &scaled)) return false;
  return !__builtin_add_overflow(scaled, l, &ticks);
}

// Reads a cache file's text straight into its entries, without building the
// whole document first: a large library's file parses in a fraction of the
// time. Of repeated members the last one counts, as in the parsed document.
class CacheFileReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Finished entries go straight into the caller's vector, possibly before the header members have
  // been seen. They count only once the parse has succeeded and Accepted() is true.
  explicit CacheFileReader(std::vector<SummaryCacheFileEntry>& entries) : mEntries(entries) {}

  // The header and the "entries" array were as they must be.
  bool Accepted() const { return mRootIsObject && mFormatOk && mVersionOk && mUnitOk && mEntriesIsArray; }

  bool null() override { return Scalar(Kind::kNull); }
  bool boolean(bool) override { return Scalar(Kind::kOther); }
  bool number_integer(number_integer_t value) override {
    mInteger = {false, 0, value};
    return Scalar(Kind::kInteger);
  }
  bool number_unsigned(number_unsigned_t value) override {
    mInteger = {true, value, 0};
    return Scalar(Kind::kInteger);
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Kind::kOther); }
  bool string(string_t& value) override {
    // The text belongs to the parser and is good only during this callback, so Scalar has to use
    // it, or move it away, before returning.
    mText = &value;
    return Scalar(Kind::kString);
  }
  bool binary(binary_t&) override { return Scalar(Kind::kOther); }
  bool start_object(std::size_t) override {
    Role role = Role::kOther;
    if (mRoles.empty()) {
      role = Role::kRoot;
      mRootIsObject = true;
    } else {
      // The role returned is not needed, as no object below the root is read. The call still
      // matters: it lets the parent count the value, and an object inside an entry makes that
      // entry invalid.
      Value(Kind::kObject);
    }
    mRoles.push_back(role);
    return true;
  }
  bool key(string_t& name) override {
    // Only keys of the root object choose a member. A key named "entries" in a nested object must
    // not change how the root's values are read.
    if (mRoles.size() == 1 && mRoles.back() == Role::kRoot) {
      mMember = name == "format"     ? Member::kFormat
                : name == "version"  ? Member::kVersion
                : name == "timeUnit" ? Member::kTimeUnit
                : name == "entries"  ? Member::kEntries
                                     : Member::kOther;
    }
    return true;
  }
  bool end_object() override {
    mRoles.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // An array as the whole document gets kOther and leaves mRootIsObject false, so it is not
    // accepted.
    mRoles.push_back(mRoles.empty() ? Role::kOther : Value(Kind::kArray));
    return true;
  }
  bool end_array() override {
    const Role role = mRoles.back();
    mRoles.pop_back();
    // An empty wrapper hands no element to Value, so only this count can reject it. It must be
    // settled before the enclosing entry closes and FinishEntry looks at mEntryOk.
    if (role == Role::kWrapper && mWrapperCount != 1) mEntryOk = false;
    if (role == Role::kEntry) FinishEntry();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { kNull, kInteger, kString, kArray, kObject, kOther };
  // What an open array or object is to the reader.
  enum class Role { kRoot, kEntries, kEntry, kWrapper, kTagList, kOther };
  enum class Member { kFormat, kVersion, kTimeUnit, kEntries, kOther };

  bool Scalar(Kind kind) {
    // A document that is a bare scalar has no open container, and Value reads the last role
    // without checking for one.
    if (!mRoles.empty()) Value(kind);
    return true;
  }

  // One value inside the open container; for an array or object the role it
  // takes when it opens.
  Role Value(Kind kind) {
    switch (mRoles.back()) {
      case Role::kRoot:
        return RootMember(kind);
      case Role::kEntries:
        // An element of "entries" that is not an array is skipped without harm to its neighbours.
        if (kind != Kind::kArray) return Role::kOther;
        // The state is reset for each entry, since the one before was either moved out or rejected
        // halfway with parts of it filled in.
        mEntry = {};
        mEntryOk = true;
        mPosition = 0;
        mTicks[0] = mTicks[1] = {};
        return Role::kEntry;
      case Role::kEntry:
        return EntryElement(kind);
      case Role::kWrapper:
        // The one-element wrapper keeps two cases apart: null in the entry's last place means no
        // summary, [null] a summary without a tag list, and [["Bass"]] a summary with one tag.
        if (++mWrapperCount == 1 && kind == Kind::kArray) {
          mEntry.summary.emplace().hasTagList = true;
          return Role::kTagList;
        }
        if (mWrapperCount == 1 && kind == Kind::kNull) {
          mEntry.summary.emplace();
        } else {
          mEntryOk = false;
        }
        return Role::kOther;
      case Role::kTagList:
        // Elements that are not strings are passed over and the entry stays valid. A nested array
        // opens as kOther, so its strings are not taken for tags of this preset.
        if (kind == Kind::kString) AppendTag(mEntry.summary->tags, *mText);
        return Role::kOther;
      case Role::kOther:
        return Role::kOther;
    }
    return Role::kOther;
  }

  Role RootMember(Kind kind) {
    switch (mMember) {
      case Member::kFormat:
        mFormatOk = kind == Kind::kString && *mText == kCacheFormat;
        break;
      case Member::kVersion:
        mVersionOk = kind == Kind::kInteger && (mInteger.isUnsigned ? mInteger.u == 1 : mInteger.i == 1);
        break;
      case Member::kTimeUnit:
        mUnitOk = kind == Kind::kString && *mText == FileTimeUnitText();
        break;
      case Member::kEntries:
        // A repeated "entries" member starts afresh, even when its new value is not an array; the
        // flag then turns false as well.
        mEntries.clear();
        mEntriesIsArray = kind == Kind::kArray;
        return mEntriesIsArray ? Role::kEntries : Role::kOther;
      case Member::kOther:
        break;
    }
    return Role::kOther;
  }

  Role EntryElement(Kind kind) {
    // An entry reads [path, size, high ticks, low ticks, summary], for example ["/v/A.qvv", 2048,
    // 1700000000, 5, null]. The position advances for unsuitable elements too, so later ones keep
    // their places and FinishEntry sees the true length.
    const int position = mPosition++;
    switch (position) {
      case 0:
        if (kind == Kind::kString) {
          mEntry.path = std::move(*mText);
        } else {
          mEntryOk = false;
        }
        break;
      case 1:
        // The parser reports a negative number as the signed kind, so this test also keeps
        // negative sizes out.
        if (kind == Kind::kInteger && mInteger.isUnsigned) {
          mEntry.stamp.size = mInteger.u;
        } else {
          mEntryOk = false;
        }
        break;
      case 2:
      case 3:
        if (kind == Kind::kInteger) {
          mTicks[position - 2] = mInteger;
        } else {
          mEntryOk = false;
        }
        break;
      case 4:
        if (kind == Kind::kArray) {
          mWrapperCount = 0;
          return Role::kWrapper;
        }
        if (kind != Kind::kNull) mEntryOk = false;
        break;
      default:
        mEntryOk = false;
        break;
    }
    return Role::kOther;
  }

  void FinishEntry() {
    // A bad entry is dropped alone and the rest of the file is still used. The position test
    // catches entries that are too short, and JoinTicks fills in the stamp as the last condition.
    if (!mEntryOk || mPosition != 5 || !JoinTicks(mTicks[0], mTicks[1], mEntry.stamp.ticks)) return;
    mEntries.push_back(std::move(mEntry));
  }

  // One role for each open array or object, outermost first; the last one decides what the next
  // value means.
  std::vector<Role> mRoles;
  Member mMember = Member::kOther;
  bool mRootIsObject = false;
  bool mFormatOk = false;
  bool mVersionOk = false;
  bool mUnitOk = false;
  bool mEntriesIsArray = false;
  std::vector<SummaryCacheFileEntry>& mEntries;
  // The value the parser handed over last.
  IntegerValue mInteger;
  string_t* mText = nullptr;
  // The entry being read.
  SummaryCacheFileEntry mEntry;
  bool mEntryOk = false;
  int mPosition = 0;
  int mWrapperCount = 0;
  IntegerValue mTicks[2];
};

bool TakeStampNow(const fs::path& path, FileStamp& stamp) {
  platform::FileStamp now;
  if (!platform::GetFileStamp(path, now) || !now.exists) return false;
  stamp.size = now.size;
  // Nanoseconds, the same unit as the stamps of the folder scan, so the two kinds can be compared.
  stamp.ticks = now.mtimeNs;
  return true;
}

std::vector<SummaryJobView> ViewOf(const std::vector<SummaryJob>& jobs) {
  std::vector<SummaryJobView> views;
  views.reserve(jobs.size());
  // The views point at the paths inside jobs, so that vector must stay alive and unchanged while
  // they are in use.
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
      // The key is a view of the string in spare. A deque leaves its elements in place when it
      // grows at the end; in a vector, growth could move the strings and leave earlier views
      // dangling.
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
  // Voices come first, and callers match results by index: with 3 voices, the first performance is
  // result 3.
  for (const auto* list : {&voices, &performances}) {
    for (const PresetScanEntry& entry : *list) jobs.push_back({&entry.path, entry.stamp, entry.stampValid});
  }
  return jobs;
}

bool ReadSummaryCacheText(std::string_view text, std::vector<SummaryCacheFileEntry>& entries) {
  entries.clear();
  CacheFileReader reader(entries);
  // The depth is checked before the parser sees the text. The entries are cleared after any
  // failure, because the reader may have added some before the error or before an unsuitable
  // header member.
  if (JsonDepthWithin(text) && nlohmann::json::sax_parse(text, &reader) && reader.Accepted()) return true;
  entries.clear();
  return false;
}

std::string FileTimeUnitText() { return "1/" + std::to_string(kTicksSplit); }

// Tests on a parsed document the header members that CacheFileReader tests while reading, so a
// change of format, version or unit must reach both.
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
  // The length is checked first because indexing a constant JSON array past its end is undefined.
  if (!value.is_array() || value.size() != 5) return false;
  if (!value[0].is_string() || !value[1].is_number_unsigned() || !IsIntegerKind(value[2]) ||
      !IsIntegerKind(value[3])) {
    return false;
  }
  FileStamp s;
  s.size = value[1].get<uint64_t>();
  if (!JoinTicks(IntegerOf(value[2]), IntegerOf(value[3]), s.ticks)) return false;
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
  // The outputs are assigned only after every check has passed, so a false result leaves the
  // caller's values as they were.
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
  // Division truncates toward zero, so both parts carry the sign of the count: -1 is stored as 0
  // and -1, and JoinTicks adds them up to -1 again.
  return nlohmann::json::array({path, stamp.size, stamp.ticks / kTicksSplit, stamp.ticks % kTicksSplit, tags});
}

void RunSummaryWorker(SummaryWorkerContext& context) noexcept {
  for (;;) {
    // The atomic counter hands each position in misses to one worker only. Each worker stops when
    // it draws a number past the end.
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
    // The file is marked before it is read, so each one is tried once per cache object, even when
    // it is missing or cannot be parsed.
    if (!mLoadedFiles.insert(key).second) return;
  }
  std::error_code ec;
  const uintmax_t size = fs::file_size(cacheFile, ec);
  if (ec || size > kSummaryCacheMaxBytes) return;
  std::string text;
  if (!ReadFileText(cacheFile, text, kSummaryCacheMaxBytes)) return;
  std::vector<SummaryCacheFileEntry> parsedEntries;
  if (!ReadSummaryCacheText(text, parsedEntries)) return;
  std::lock_guard<std::mutex> lock(mMutex);
  const std::size_t valid = parsedEntries.size();
  mEntries.reserve(mEntries.size() + valid);
  for (SummaryCacheFileEntry& parsed : parsedEntries) {
    // An entry already in memory wins over the one from the file.
    mEntries.try_emplace(std::move(parsed.path), Entry{parsed.stamp, std::move(parsed.summary)});
  }
  // The first file loaded counts as the last save, which lets SaveJobs skip the write when nothing
  // has changed since. Files loaded later leave this record alone.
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
    // Stamps are taken before the files are read. If a preset changes in between, its tags are
    // stored under the old stamp, and the next lookup with the new stamp misses and reads it
    // again.
    if (!jobs[j].stampValid) stampValid[j] = TakeStampNow(*jobs[j].path, stamps[j]) ? 1 : 0;
  }
  std::vector<std::size_t> misses;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      // A job without a valid stamp is always a miss: its file is read, but the result is not
      // stored below.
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
  // One worker for each full kSummaryFilesPerThread misses plus one more, up to the cap. With no
  // misses this gives 1, the calling thread, and the loop below starts nothing.
  const int32_t wanted =
      std::min<int32_t>(static_cast<int32_t>(misses.size() / kSummaryFilesPerThread) + 1, cap);
  std::vector<std::thread> threads;
  // With the room reserved, push_back below cannot fail on memory. If it threw, a running thread
  // would be destroyed unjoined, which ends the program.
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
  // The calling thread works too, so all misses are handled even when no other thread could start.
  RunSummaryWorker(context);
  // The workers use context, misses and results by address, so they must end before this function
  // goes on to read the results or returns.
  for (std::thread& thread : threads) thread.join();
  if (threadsUsed) *threadsUsed = static_cast<int32_t>(threads.size()) + 1;

  {
    std::lock_guard<std::mutex> lock(mMutex);
    bool stored = false;
    for (const std::size_t j : misses) {
      if (!stampValid[j]) continue;
      const auto it = mEntries.find(keys[j]);
      if (it != mEntries.end()) {
        // A result without a summary is stored as well, so that file is not read again until its
        // stamp changes.
        it->second = Entry{stamps[j], results[j]};
      } else {
        mEntries.emplace(std::string(keys[j]), Entry{stamps[j], results[j]});
      }
      stored = true;
    }
    // Raised once per call that stored something; SaveJobs compares it with the value at the last
    // save.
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
    // The count catches changes that the counter does not show. When one of 10 saved presets is
    // deleted, nothing new is read, but only 9 jobs have entries, so the file is written again
    // without it. This return leaves ec clear, which sets it apart from a failure.
    if (mChangeCounter == mSavedCounter && mLastSavedPath == key && count == mLastSavedCount) return false;
    // Copied under the same lock as the entries. If another thread stores results while the file
    // is being written, mChangeCounter moves past this value and the next save writes them.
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
  // Reached only after a successful write, so a failed save is tried again next time.
  mLastSavedPath = key;
  mLastSavedCount = written;
  mSavedCounter = counter;
  return true;
}

void PresetSummaryCache::Invalidate(const fs::path& presetFile) {
  const std::string key = PathToUtf8String(presetFile);
  std::lock_guard<std::mutex> lock(mMutex);
  // The next lookup of this path misses even with an unchanged stamp. The path must be spelled as
  // in the jobs, since keys are compared as text.
  mEntries.erase(key);
}

PresetSummaryCache& GetPresetSummaryCache() {
  // Built on the first call; the language makes this initialization happen once, even with several
  // threads calling.
  static PresetSummaryCache cache;
  return cache;
}

fs::path GetPresetSummaryCachePath() {
  return platform::LocalDataFolder() / "Quorvane" / "preset-summary-cache.json";
}

int32_t SummaryWorkerLimit(unsigned hardwareThreads) {
  const int64_t half = static_cast<int64_t>(hardwareThreads) / 2;
  // Half the hardware threads, within 1 and kSummaryMaxThreads. A count of 0, which the standard
  // library gives when it does not know, becomes 1.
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
  // The return value is not used, since false can also mean that nothing had to be written. A
  // failed write is only logged; the results are complete without it.
  cache.SaveJobs(path, jobs, ec);
  if (ec) {
    Logger::Instance().Log("PresetLibrary summary cache write failed: %s (%d) file=%s", ErrorCodeText(ec).c_str(),
                           ec.value(), PathToUtf8String(path).c_str());
  }
  return results;
}

}  // namespace qrvn
