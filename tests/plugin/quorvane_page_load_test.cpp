/*
 * Checks how the embedded editor page reaches a web view and what the plugin sends once the page
 * is up. Attaching a view extracts the page to a file in the "web" folder, named after a hash of
 * its bytes, and loads that file; if it cannot be written, the page is handed over as text. The
 * initial state follows separately, after OnWebContentLoaded() or when the page asks for it. Tests
 * that look only at messages must therefore trigger one of the two after attaching.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "editor/protocol/msg_tags.h"
#include "editor/protocol/page_resource.h"
#include "kit/recording_web_view.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using testing::QuorvaneFixture;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed read is
// reported with the reader's error, and the caller carries on with whatever bytes it got.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadFileBytes(path, bytes, error)) << error;
  return bytes;
}

// No bytes leave the basis unchanged. Each byte is XORed in before the multiplication, which wraps
// at 64 bits; swapping the two steps would change every file name. The name holds the hash as 16
// lowercase hex digits.
TEST(PageResource, HashStartsFromTheProgramsBasisAndNamesTheFile) {
  EXPECT_EQ(PageHash({}), 0x14650FB0739D0383ull);
  const uint8_t a[] = {'a'};
  EXPECT_EQ(PageHash(a), (0x14650FB0739D0383ull ^ 'a') * 0x100000001b3ull);
  EXPECT_EQ(PageFileName({}), "index-14650fb0739d0383.html");
}

TEST(PageResource, TheBuiltPageIsEmbedded) {
  const auto page = EditorPageResource();
  // Has to be an ASSERT: the 200-byte slice below would run past the end of a shorter page.
  ASSERT_GT(page.size(), 1000u);
  EXPECT_LT(page.size(), 2u * 1024 * 1024) << "the fallback navigation to text fails over 2 MB";
  const std::string head(page.begin(), page.begin() + 200);
  EXPECT_NE(head.find("<html lang=\"ja\">"), std::string::npos);
}

class PageLoad : public QuorvaneFixture {
 protected:
  // Derived from the embedded page itself, so the expected name follows when the page changes.
  fs::path Extracted() const { return GetAppFolder() / "web" / PageFileName(EditorPageResource()); }
};

TEST_F(PageLoad, ExtractsOnceAndLoadsTheFileAgainWithoutWriting) {
  kit::RecordingWebView view;
  auto plugin = MakePrepared();
  plugin->AttachWebView(&view);
  ASSERT_EQ(view.loadedFiles.size(), 1u);
  EXPECT_EQ(view.loadedFiles[0], Extracted().string());
  const auto page = EditorPageResource();
  EXPECT_EQ(ReadAll(Extracted()), std::vector<uint8_t>(page.begin(), page.end()));

  // Moves the file's time back an hour. A rewrite would bring it to the present, so an unchanged
  // time proves that nothing was written. It is read back because the file system may round what
  // was set.
  const auto stamp = fs::last_write_time(Extracted());
  fs::last_write_time(Extracted(), stamp - std::chrono::hours(1));
  const auto older = fs::last_write_time(Extracted());
  kit::RecordingWebView second;
  plugin->AttachWebView(&second);
  EXPECT_EQ(fs::last_write_time(Extracted()), older) << "an up-to-date file is not written again";
  EXPECT_EQ(second.loadedFiles, view.loadedFiles);
  EXPECT_TRUE(second.loadedHtml.empty());
}

// Each release extracts its own page: the pages older releases left go when
// the editor opens, but not one written in the last minute (another release
// may be loading it) and nothing that is not a page.
TEST_F(PageLoad, PagesOfOlderReleasesAreRemoved) {
  const fs::path web = GetAppFolder() / "web";
  fs::create_directories(web);
  const auto write = [&](const char* name, std::chrono::hours age) {
    // The temporary stream closes at the end of this statement. Were it still open, its final
    // write would overwrite the time set next.
    std::ofstream(web / name) << "old";
    fs::last_write_time(web / name, fs::file_time_type::clock::now() - age);
  };
  write("index-0123456789abcdef.html", std::chrono::hours(24 * 30));
  // Age zero puts this page inside the last minute, so it stays although its name belongs to
  // another release.
  write("index-fedcba9876543210.html", std::chrono::hours(0));
  // Old enough to go, but the part after "index-" is not a 16-digit hash, so it does not count as
  // a page.
  write("index-notapage.html", std::chrono::hours(24 * 30));
  write("notes.txt", std::chrono::hours(24 * 30));
  kit::RecordingWebView view;
  auto plugin = MakePrepared();
  plugin->AttachWebView(&view);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(web)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{Extracted().filename().string(), "index-fedcba9876543210.html",
                                         "index-notapage.html", "notes.txt"}));
}

TEST_F(PageLoad, AFileOfTheSameSizeButOtherBytesIsRewritten) {
  const auto page = EditorPageResource();
  std::vector<uint8_t> wrong(page.begin(), page.end());
  // Flips one bit and keeps the length, so a check by size alone would accept the file.
  wrong[10] ^= 0x20;
  std::string error;
  ASSERT_TRUE(WriteBytesFile(Extracted(), wrong, error)) << error;
  kit::RecordingWebView view;
  auto plugin = MakePrepared();
  plugin->AttachWebView(&view);
  EXPECT_EQ(ReadAll(Extracted()), std::vector<uint8_t>(page.begin(), page.end()));
}

TEST_F(PageLoad, WhenTheFolderCannotBeWrittenThePageIsGivenAsText) {
  // A file where the "web" folder belongs makes the extraction fail.
  fs::create_directories(GetAppFolder());
  std::ofstream(GetAppFolder() / "web") << "x";
  kit::RecordingWebView view;
  auto plugin = MakePrepared();
  plugin->AttachWebView(&view);
  EXPECT_TRUE(view.loadedFiles.empty());
  ASSERT_EQ(view.loadedHtml.size(), 1u);
  EXPECT_EQ(view.loadedHtml[0].size(), EditorPageResource().size());
}

TEST_F(PageLoad, InitialStateInItsFixedOrder) {
  kit::RecordingWebView view;
  auto plugin = MakePrepared();
  plugin->AttachWebView(&view);
  const std::string bank = R"({"patch":{"name":"Bass","path":null},"loadedPatchParams":{}})";
  // The plugin keeps this text and returns it byte for byte. Without it the restore message would
  // be missing from the sequence, as the next test shows.
  plugin->OnMessage(kMsgTagBankState, -1, static_cast<int>(bank.size()), bank.data());
  view.Clear();
  plugin->OnWebContentLoaded();

  std::vector<int> tags;
  for (const auto& m : view.ArbitraryMessages()) tags.push_back(m.tag);
  const std::vector<int> expected = {kMsgTagParamSchema, kMsgTagHostKeyMode, kMsgTagParamRealValue,
                                     kMsgTagBankStateRestore, kMsgTagPresetLibrary, kMsgTagUIPrefs,
                                     kMsgTagMidiPortList};
  EXPECT_EQ(tags, expected);
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagHostKeyMode)[0].Text(), "send");
  const auto real = view.ArbitraryMessages(kMsgTagParamRealValue)[0].data;
  // Each record is a 4-byte index followed by an 8-byte double with no padding between them.
  // Record 7 starts at byte 84 and its value at byte 88; memcpy avoids relying on alignment.
  ASSERT_EQ(real.size(), static_cast<size_t>(kNumParams) * 12);  // index and value of each
  int32_t index = 0;
  double value = 0;
  std::memcpy(&index, real.data() + 7 * 12, 4);
  std::memcpy(&value, real.data() + 7 * 12 + 4, 8);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(value, 99.0);
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagBankStateRestore)[0].Text(), bank);
  const auto lib = nlohmann::json::parse(view.ArbitraryMessages(kMsgTagPresetLibrary)[0].Text());
  EXPECT_TRUE(lib["voices"].is_array());
  EXPECT_EQ(lib["presetRoot"], GetLibraryRoot().root.string());
  // The viewport probe is the last script, waiting for its answer.
  ASSERT_EQ(view.pendingCompletions.size(), 1u);
  EXPECT_NE(view.scripts.back().find("__qrvnFirstError"), std::string::npos);
}

// The view is not cleared after attaching, so a count of one also shows that attaching alone sends
// neither the schema nor the library.
TEST_F(PageLoad, RequestInitSendsTheInitialStateAgainAndSkipsAnEmptyBankState) {
  kit::RecordingWebView view;
  auto plugin = MakePrepared();
  plugin->AttachWebView(&view);
  plugin->OnMessage(kMsgTagRequestInit, -1, 0, nullptr);
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagParamSchema).size(), 1u);
  EXPECT_TRUE(view.ArbitraryMessages(kMsgTagBankStateRestore).empty());
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagPresetLibrary).size(), 1u);
}

}  // namespace
}  // namespace qrvn
