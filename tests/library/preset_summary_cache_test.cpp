/*
 * Checks the preset summary cache at three levels: the JSON form of a single entry, the reader of
 * a whole cache file measured against a parse of the same text, and the cache object working on
 * voice files in the fixture's library. The object tests follow one path: files are listed into
 * jobs that carry a path and a stamp, Resolve answers each job from memory or by reading the file,
 * Save writes the cache file and Load fills a fresh object from it. The filesRead counter tells a
 * hit from a miss throughout.
 */
#include "library/preset_summary_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "library/file_helpers.h"
#include "library_test_support.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Slurp;
using testing::WriteText;

TEST(SummaryCacheEntries, LayoutAndParsing) {
  const FileStamp stamp{42, 132537600123456789};
  // Ticks are split into whole seconds and a nanosecond remainder, so 132537600123456789 becomes
  // 132537600 and 123456789. The last element keeps three states apart: a list inside a list for a
  // preset with tags, [null] for a summary without a tag list, and a bare null for no summary.
  EXPECT_EQ(MakeSummaryCacheEntry("/a.qvv", stamp, PresetSummary{true, {"Lead"}}),
            json::parse(R"(["/a.qvv", 42, 132537600, 123456789, [["Lead"]]])"));
  EXPECT_EQ(MakeSummaryCacheEntry("/a.qvv", stamp, PresetSummary{}),
            json::parse(R"(["/a.qvv", 42, 132537600, 123456789, [null]])"));
  EXPECT_EQ(MakeSummaryCacheEntry("/a.qvv", stamp, std::nullopt),
            json::parse(R"(["/a.qvv", 42, 132537600, 123456789, null])"));

  for (const OptionalSummary& s : {OptionalSummary(PresetSummary{true, {"Lead"}}), OptionalSummary(PresetSummary{}),
                                   OptionalSummary()}) {
    std::string path;
    FileStamp back;
    // Starts with junk tags so that parsing has to overwrite it. Without that, a parser that left
    // the output alone for null or [null] could pass.
    OptionalSummary summary = PresetSummary{true, {"junk"}};
    ASSERT_TRUE(ParseSummaryCacheEntry(MakeSummaryCacheEntry("/a.qvv", stamp, s), path, back, summary));
    EXPECT_EQ(path, "/a.qvv");
    EXPECT_EQ(back, stamp);
    EXPECT_EQ(summary, s);
  }
  std::string path;
  FileStamp back;
  OptionalSummary summary;
  // A wrong type, sign or element count refuses the entry, and so does a time that does not fit.
  // Seconds 9223372036 with 999999999 ns lies 145224192 past INT64_MAX.
  for (const char* bad : {R"(["/a", -1, 0, 0, null])", R"(["/a", 1.5, 0, 0, null])", R"(["/a", 1, 0, 0])",
                          R"(["/a", 1, 0.5, 0, null])", R"(["/a", 1, 0, 0, [1]])", R"(["/a", 1, 0, 0, []])",
                          R"(["/a", 1, 9223372036854775807, 0, null])",
                          R"(["/a", 1, 9223372036, 999999999, null])",
                          R"(["/a", 1, 0, 18446744073709551615, null])", R"([1, 1, 0, 0, null])"}) {
    EXPECT_FALSE(ParseSummaryCacheEntry(json::parse(bad), path, back, summary)) << bad;
  }
  // The largest time that fits: 9223372036 * 1000000000 + 854775807 is exactly INT64_MAX, so the
  // overflow check must not refuse the edge itself.
  EXPECT_TRUE(ParseSummaryCacheEntry(json::parse(R"(["/a", 1, 9223372036, 854775807, null])"), path, back, summary));
  EXPECT_EQ(back.ticks, INT64_MAX);
}

TEST(SummaryCacheEntries, HeaderAndLimits) {
  json header = {{"format", "com.quorvane.presetSummaryCache"}, {"version", 1}, {"timeUnit", FileTimeUnitText()}};
  EXPECT_TRUE(IsSummaryCacheHeader(header));
  // Version 1.0 is refused although nlohmann compares it equal to 1, so the check has to look at
  // the number's type as well as its value.
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
           {"version", 2}, {"version", 1.0}, {"timeUnit", "1/10000000"}, {"format", "x"}}) {
    json h = header;
    h[key] = value;
    EXPECT_FALSE(IsSummaryCacheHeader(h)) << key << value;
  }
  // Half the given count, held between 1 and 8: 3 gives 1, 17 gives 8, and the 32 that 64 would
  // give is cut to 8.
  EXPECT_EQ(SummaryWorkerLimit(0), 1);
  EXPECT_EQ(SummaryWorkerLimit(3), 1);
  EXPECT_EQ(SummaryWorkerLimit(8), 4);
  EXPECT_EQ(SummaryWorkerLimit(17), 8);
  EXPECT_EQ(SummaryWorkerLimit(64), 8);
}

// The file reader against the parsed document: the same entries, in order,
// from every kind of header and entry, well-formed or not.
TEST(SummaryCacheEntries, TheFileReaderTakesWhatTheParsedDocumentGives) {
  // Holds the header members without braces, so that a case can put them before or after the
  // entries and can append a repeated member that overrides one of them.
  const std::string head =
      R"("format": "com.quorvane.presetSummaryCache", "version": 1, "timeUnit": ")" + FileTimeUnitText() + "\"";
  std::string forty = "[";
  // Forty tags of which 36 are distinct: t0 to t35, then t0 to t3 again. Even without the repeats
  // there are more than the reader keeps.
  for (int i = 0; i < 40; ++i) forty += (i ? ",\"t" : "\"t") + std::to_string(i % 36) + "\"";
  forty += "]";
  // Nine of these pass: /a, /b, /c, /k, the second /a, /p, /r, /s and /u. A repeated path stays as
  // an entry of its own, and a bad entry is skipped without harm to its neighbours. /d and /n fail
  // because the last element must hold exactly one item.
  const std::string mixed = R"([
      ["/a", 1, 2, 3, null], ["/b", 4, 0, 5, [null]], ["/c", 6, 1, 0, [["X", "X", "", "Y", 5, ["Z"], {"k": "W"}]]],
      ["/d", 1, 2, 3, [["T"], ["U"]]], ["/e", -1, 0, 0, null], ["/f", 1.5, 0, 0, null], ["/g", 1, 0, 0],
      ["/h", 1, 0, 0, null, null], ["/i", 1, "0", 0, null], ["/j", 1, 9223372036854775807, 0, null],
      ["/k", 1, -2, 999999999, null], ["/a", 9, 9, 9, null], {"x": 1}, 5, "s", null, [], [[]],
      ["/l", 1, 0, 0, []], ["/m", 1, 0, 0, {}], ["/n", 1, 0, 0, [["A"], null]], ["/o", 1, 0, 18446744073709551615, null],
      ["/p", 1, 0, 0, [)" + forty + R"(]], [2, 1, 0, 0, null], ["/q", 1, 0, 0, [true]], ["/r", 1, 0, 0, [[]]],
      ["/s", 0, 0, 0, [null]], [["/t"], 1, 0, 0, null], ["/u", 1, 0, 0, [[{"tags": ["V"]}, "V"]]]])";
  struct Case {
    std::string text;
    int valid;  // -1: the file is refused whole
  };
  // The last of several equal members wins, so version 2 then 1 is accepted and 1 then 2 is
  // refused. Members nested under "extra" count for nothing. Text that is cut short or goes on
  // after the document refuses the file, even when good entries came before.
  const std::vector<Case> cases = {
      {"{" + head + R"(, "entries": )" + mixed + "}", 9},
      {"{" + head + R"(, "entries": []})", 0},
      {R"({"entries": [["/a", 1, 2, 3, null]], )" + head + "}", 1},  // members in any order
      {"{" + head + R"(, "entries": [["/a", 1, 2, 3, null]], "entries": [["/b", 1, 2, 3, null], 7]})", 1},
      {"{" + head + R"(, "entries": [["/a", 1, 2, 3, null]], "entries": {}})", -1},
      {"{" + head + R"(, "version": 2, "version": 1, "entries": []})", 0},
      {"{" + head + R"(, "version": 1, "version": 2, "entries": []})", -1},
      {"{" + head + R"(, "extra": {"entries": [["/a", 1, 2, 3, null]], "version": 2}, "entries": []})", 0},
      {"{" + head + R"(, "extra": {"entries": [["/a", 1, 2, 3, null]]}})", -1},
      {"{" + head + R"(, "version": 1.0, "entries": []})", -1},
      {"{" + head + R"(, "version": "1", "entries": []})", -1},
      {"{" + head + R"(, "timeUnit": "1/10000000", "entries": []})", -1},
      {"{" + head + R"(, "format": ["com.quorvane.presetSummaryCache"], "entries": []})", -1},
      {R"({"version": 1, "entries": []})", -1},
      {"[{" + head + R"(, "entries": []}])", -1},
      {"{" + head + R"(, "entries": []} x)", -1},
      {"{" + head + R"(, "entries": [["/a", 1, 2, 3, null])", -1},
      {"", -1},
      {"5", -1},
  };
  for (const Case& c : cases) {
    const json parsed = json::parse(c.text, nullptr, false);
    // The order of the tests matters: malformed text gives a discarded value here instead of an
    // exception, and operator[] on a const object may only be used for a key that exists.
    const bool accepted = !parsed.is_discarded() && IsSummaryCacheHeader(parsed) && parsed.contains("entries") &&
                          parsed["entries"].is_array();
    std::vector<SummaryCacheFileEntry> expected;
    if (accepted) {
      for (const json& element : parsed["entries"]) {
        SummaryCacheFileEntry e;
        if (ParseSummaryCacheEntry(element, e.path, e.stamp, e.summary)) expected.push_back(e);
      }
    }
    // The stale entry must be gone afterwards in both outcomes: a refused file has to leave the
    // list empty, not as it was.
    std::vector<SummaryCacheFileEntry> got = {{"/stale", {}, std::nullopt}};
    EXPECT_EQ(ReadSummaryCacheText(c.text, got), accepted) << c.text;
    // The count written by hand checks the parsed side too, since two readers with the same
    // mistake would still agree with each other.
    EXPECT_EQ(accepted ? static_cast<int>(expected.size()) : -1, c.valid) << c.text;
    EXPECT_EQ(got, expected) << c.text;
  }
  std::vector<SummaryCacheFileEntry> got;
  ASSERT_TRUE(ReadSummaryCacheText(cases[0].text, got));
  ASSERT_EQ(got.size(), 9u);
  // The repeated "X", the empty string, the number, the nested list and the object are dropped
  // from the tags, which leaves X and Y.
  EXPECT_EQ(got[2], (SummaryCacheFileEntry{"/c", {6, 1000000000}, PresetSummary{true, {"X", "Y"}}}));
  // Seconds may be negative while the nanoseconds still count upwards: -2 * 1000000000 + 999999999
  // is -1000000001.
  EXPECT_EQ(got[3], (SummaryCacheFileEntry{"/k", {1, -1000000001}, std::nullopt}));
  EXPECT_EQ(got[5].summary->tags.size(), kMaxTagCount);
  // The "V" inside the object must not be collected; the one tag comes from the plain string after
  // it.
  EXPECT_EQ(got[8], (SummaryCacheFileEntry{"/u", {1, 0}, PresetSummary{true, {"V"}}}));
}

class SummaryCache : public testing::LibraryFixture {
 protected:
  // BuildPresetSummaries is given no cache path, and its file is expected at this one.
  fs::path cacheFile = GetPresetSummaryCachePath();
  // Writes count voices, of which the even-numbered ones have a tag list, so a test can tell from
  // the name what to expect. The jobs returned cover the whole voices folder and not just the new
  // files: 20 in F and then 100 in G give 120 jobs.
  std::vector<SummaryJob> MakeFiles(int count, const std::string& folder = "F") {
    for (int i = 0; i < count; ++i) {
      const std::string name = "v" + std::to_string(i);
      json doc = {{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"name", name}};
      if (i % 2 == 0) doc["meta"] = {{"tags", {"T" + std::to_string(i)}}};
      WriteText(lib.voicesDir / folder / (name + ".qvv"), DumpJsonPretty(doc));
    }
    std::vector<SummaryJob> jobs;
    for (const auto& e : ListVoiceFiles(lib.voicesDir, true)) jobs.push_back({e.path, e.stamp, e.stampValid});
    return jobs;
  }
};

// Runs under ThreadSanitizer in CI: the workers share only the next index.
class SummaryCacheThreadSafety : public SummaryCache {};

TEST_F(SummaryCacheThreadSafety, HundredMissesUseFourThreadsAndReadEachFileOnce) {
  std::mutex mutex;
  std::map<fs::path, int> reads;
  SummaryCacheIo io;
  // Called from several threads at once, so the map needs the lock. The read itself stays outside
  // it, or the workers would take turns.
  io.readText = [&](const fs::path& p, std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++reads[p];
    }
    return ReadFileText(p, text);
  };
  PresetSummaryCache cache(io);
  const auto jobs = MakeFiles(100);
  std::size_t filesRead = 0;
  int32_t threads = 0;
  const auto results = cache.Resolve(jobs, SummaryWorkerLimit(8), &filesRead, &threads);
  EXPECT_EQ(threads, 4);
  EXPECT_EQ(filesRead, 100u);
  ASSERT_EQ(reads.size(), 100u);
  for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << path;
  // Results stand at the index of their job, whichever thread read the file. The number comes from
  // the name: "v12" gives 12, which is even, so a tag list is expected.
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    ASSERT_TRUE(results[j].has_value());
    const bool even = std::stoi(jobs[j].path.stem().string().substr(1)) % 2 == 0;
    EXPECT_EQ(results[j]->hasTagList, even);
  }
  // All hits now: nothing read again.
  const auto again = cache.Resolve(jobs, 4, &filesRead, &threads);
  // Resolve sets the counter anew on each call instead of adding to it. The thread count includes
  // the calling thread, so a run without any reads still reports 1.
  EXPECT_EQ(filesRead, 0u);
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(again, results);
}

TEST_F(SummaryCache, FewMissesStayOnTheCallingThreadAndFailedStartsStopStarting) {
  int starts = 0;
  SummaryCacheIo io;
  io.startThread = [&](std::function<void()>) -> std::thread {
    ++starts;
    // The kind of exception std::thread's own constructor throws when the system cannot start a
    // thread.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  PresetSummaryCache cache(io);
  auto jobs = MakeFiles(20);
  int32_t threads = 0;
  cache.Resolve(jobs, 8, nullptr, &threads);
  // Twenty misses are too few to share out, so no start is even tried although the limit is 8.
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(starts, 0);
  jobs = MakeFiles(100, "G");
  std::size_t filesRead = 0;
  const auto results = cache.Resolve(jobs, 8, &filesRead, &threads);
  // The first failed start ends the attempts, and the calling thread then reads all 100 files
  // itself, so no job is left without an answer.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(jobs.size(), 120u);
  EXPECT_EQ(filesRead, 100u);  // the 20 of F are hits
  for (const auto& r : results) EXPECT_TRUE(r.has_value());
}

TEST_F(SummaryCache, AFailingReadInAWorkerIsOnlyAnAbsentSummary) {
  SummaryCacheIo io;
  io.readText = [](const fs::path& p, std::string& text) {
    // An exception that left a thread's function would end the process through std::terminate, so
    // it has to be caught around the read. The other 69 jobs must still get their summaries.
    if (p.stem() == "v3") throw std::runtime_error("read failed");
    return ReadFileText(p, text);
  };
  PresetSummaryCache cache(io);
  const auto jobs = MakeFiles(70);
  int32_t threads = 0;
  const auto results = cache.Resolve(jobs, 4, nullptr, &threads);
  EXPECT_EQ(threads, 3);
  for (std::size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(results[j].has_value(), jobs[j].path.stem() != "v3");
}

TEST_F(SummaryCache, SaveWritesOnlyOnChangeAndLoadIgnoresOtherVersions) {
  PresetSummaryCache cache;
  std::error_code ec;
  EXPECT_TRUE(cache.Save(cacheFile, {}, ec));  // an empty library: one file with no entries
  EXPECT_EQ(json::parse(Slurp(cacheFile))["entries"], json::array());
  // False with a clear ec is no failure: the file already holds what would be written.
  EXPECT_FALSE(cache.Save(cacheFile, {}, ec));
  EXPECT_FALSE(ec);

  const auto jobs = MakeFiles(3);
  cache.Resolve(jobs, 1);
  ASSERT_TRUE(cache.Save(cacheFile, jobs, ec));
  const std::string text = Slurp(cacheFile);
  EXPECT_EQ(text.back(), '}');  // compact, no final line feed
  const json saved = json::parse(text);
  EXPECT_EQ(saved["format"], "com.quorvane.presetSummaryCache");
  EXPECT_EQ(saved["version"], 1);
  ASSERT_EQ(saved["entries"].size(), 3u);
  // Entries are written in the order of the jobs.
  EXPECT_EQ(saved["entries"][0][0], jobs[0].path.string());
  const auto before = fs::last_write_time(cacheFile);
  cache.Resolve(jobs, 1);
  EXPECT_FALSE(cache.Save(cacheFile, jobs, ec));  // unchanged library: file untouched
  EXPECT_EQ(fs::last_write_time(cacheFile), before);
  EXPECT_EQ(Slurp(cacheFile), text);

  // A new process reads the file and answers everything from it.
  PresetSummaryCache next;
  next.Load(cacheFile);
  // Starts at a wrong value so that the 0 below has to come from Resolve.
  std::size_t filesRead = 9;
  next.Resolve(jobs, 1, &filesRead);
  EXPECT_EQ(filesRead, 0u);
  EXPECT_FALSE(next.Save(cacheFile, jobs, ec));

  // A deleted file drops out of the file at the next save.
  std::vector<SummaryJob> fewer(jobs.begin(), jobs.begin() + 2);
  // The jobs handed to Save decide which entries stay, so this writes two of the three loaded ones
  // without a Resolve in between.
  EXPECT_TRUE(next.Save(cacheFile, fewer, ec));
  EXPECT_EQ(json::parse(Slurp(cacheFile))["entries"].size(), 2u);

  // "version" 2: ignored whole, then replaced by the next save.
  json v2 = saved;
  v2["version"] = 2;
  WriteText(cacheFile, v2.dump());
  PresetSummaryCache third;
  third.Load(cacheFile);
  third.Resolve(jobs, 1, &filesRead);
  EXPECT_EQ(filesRead, 3u);
  EXPECT_TRUE(third.Save(cacheFile, jobs, ec));
  EXPECT_EQ(json::parse(Slurp(cacheFile))["version"], 1);
}

TEST_F(SummaryCache, ANameThatIsNotUtf8IsKeyedByItsOwnText) {
  // The byte ff cannot occur in UTF-8. The listing shows it as EF 9F BF, the UTF-8 form of U+F7FF.
  const fs::path odd = lib.voicesDir / "Odd\xff.qvv";
  WriteText(odd, R"({"format": "com.quorvane.voice", "kind": "voice", "meta": {"tags": ["Odd"]}})");
  // Such a name is listed by its text, and the cache keys it by that text,
  // which no other name has.
  const std::vector<PresetScanEntry> listed = ListVoiceFiles(lib.voicesDir, true);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].relativeName, "Odd\xEF\x9F\xBF.qvv");
  struct stat st {};
  ASSERT_EQ(::stat(odd.c_str(), &st), 0);
  PresetScanEntry entry;
  // The path keeps the real bytes, which are needed to open the file, while relativeName holds the
  // readable text.
  entry.path = odd;
  entry.relativeName = "Odd\xEF\x9F\xBF.qvv";
  // Builds the stamp in the unit of ticks, nanoseconds. The cast comes before the multiplication
  // so that the product is computed in 64 bits.
  entry.stamp = {static_cast<uint64_t>(st.st_size),
                 static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  entry.stampValid = true;
  const std::vector<PresetScanEntry> entries{entry};
  const auto jobs = MakeSummaryJobs(entries, {});
  PresetSummaryCache cache;
  std::size_t filesRead = 0;
  EXPECT_EQ(cache.ResolveJobs(jobs, 1, &filesRead)[0], (PresetSummary{true, {"Odd"}}));
  EXPECT_EQ(filesRead, 1u);
  std::error_code ec;
  ASSERT_TRUE(cache.SaveJobs(cacheFile, jobs, ec));
  const json saved = json::parse(Slurp(cacheFile));
  ASSERT_EQ(saved["entries"].size(), 1u);
  // The key must be valid UTF-8 to be stored at all, as nlohmann's dump throws by default on a
  // string that is not.
  EXPECT_EQ(saved["entries"][0][0], (lib.voicesDir / "Odd\xEF\x9F\xBF.qvv").string());

  PresetSummaryCache next;
  next.Load(cacheFile);
  EXPECT_EQ(next.ResolveJobs(jobs, 1, &filesRead)[0], (PresetSummary{true, {"Odd"}}));
  EXPECT_EQ(filesRead, 0u);
  EXPECT_FALSE(next.SaveJobs(cacheFile, jobs, ec));
  // Given the path with its real bytes, Invalidate must still find the entry that is keyed by the
  // text.
  next.Invalidate(odd);
  next.ResolveJobs(jobs, 1, &filesRead);
  EXPECT_EQ(filesRead, 1u);
}

TEST_F(SummaryCache, InvalidateAndChangedStampsReadAgain) {
  PresetSummaryCache cache;
  auto jobs = MakeFiles(2);
  cache.Resolve(jobs, 1);
  std::size_t filesRead = 0;
  cache.Invalidate(jobs[0].path);
  cache.Resolve(jobs, 1, &filesRead);
  EXPECT_EQ(filesRead, 1u);
  // Only the job's stamp changes, not the file: a stamp that differs from the remembered one is
  // enough for a new read.
  jobs[1].stamp.size += 1;
  cache.Resolve(jobs, 1, &filesRead);
  EXPECT_EQ(filesRead, 1u);
  SummaryJob missing{lib.voicesDir / "gone.qvv", {}, false};
  const auto results = cache.Resolve({missing}, 1, &filesRead);
  // The attempt counts as a read even though there is no file, and the result is an absent summary
  // rather than an error.
  EXPECT_EQ(filesRead, 1u);
  EXPECT_FALSE(results[0].has_value());
}

TEST_F(SummaryCache, BuildPresetSummariesPutsVoicesFirst) {
  MakeFiles(2);
  WriteText(lib.performancesDir / "P.qvp", R"({"format": 1, "data": [], "meta": {"tags": ["Perf"]}})");
  std::size_t filesRead = 0;
  const auto summaries =
      BuildPresetSummaries(ListVoiceFiles(lib.voicesDir, true), ListPerformanceFiles(lib, true), &filesRead);
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(filesRead, 3u);
  // The two voices take indexes 0 and 1, so the performance is at 2.
  EXPECT_EQ(summaries[2], (PresetSummary{true, {"Perf"}}));
  EXPECT_TRUE(fs::exists(cacheFile));
}

}  // namespace
}  // namespace qrvn
