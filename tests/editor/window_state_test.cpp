/*
 * Tests how the editor window's size is loaded, clamped and written back after a delay. Times are
 * passed in as plain millisecond numbers, so deadlines are checked to the millisecond without
 * waiting. Load sets the saved size, MarkPending records a new size and its due time, and Save
 * writes once that time has come. The grace period and the size limits are tested without files.
 */
#include "editor/protocol/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/temp_home.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
 protected:
  fs::path path() const { return home.root / "window-state.json"; }
  // Opening truncates the old content, and the temporary stream closes at the end of the
  // statement, so Load sees the whole text.
  void Write(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  testing::TempHome home;
};

TEST_F(WindowStateFile, LoadSeedsClampedSizesAndRefusesOtherFiles) {
  using R = WindowState::LoadResult;
  struct Case {
    const char* text;
    R result;
    int width, height;  // the seeded size for kSeeded
  };
  // Widths are held to 1020..100000 and heights to 620..100000. 18446744073709551615 does not fit
  // a signed 64-bit integer; it must end at the upper limit, not wrap to -1 and come out as 620.
  // Extra keys are accepted, but a missing, fractional or string size refuses the file, even when
  // the other one is good.
  const Case cases[] = {
      {R"({"editorWidth": 500, "editorHeight": 300})", R::kSeeded, 1020, 620},
      {R"({"editorWidth": 200000, "editorHeight": 200000})", R::kSeeded, 100000, 100000},
      {R"({"editorWidth": 1600, "editorHeight": 1000, "other": true})", R::kSeeded, 1600, 1000},
      {R"({"editorWidth": -5, "editorHeight": 18446744073709551615})", R::kSeeded, 1020, 100000},
      {R"({"editorWidth": 1500.5, "editorHeight": 1000})", R::kInvalidKeys, 0, 0},
      {R"({"editorWidth": "1500", "editorHeight": 1000})", R::kInvalidKeys, 0, 0},
      {R"({"editorWidth": 1500})", R::kInvalidKeys, 0, 0},
      {R"([1500, 1000])", R::kReadFailed, 0, 0},
      {R"({"editorWidth": )", R::kReadFailed, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Write(c.text);
    // A new object for each case, so a refused file must show 0 x 0 and not the size an earlier
    // case seeded.
    WindowState ws;
    int w = 0, h = 0;
    std::string error = "stale";
    EXPECT_EQ(ws.Load(path(), w, h, error), c.result);
    EXPECT_EQ(ws.SavedWidth(), c.width);
    EXPECT_EQ(ws.SavedHeight(), c.height);
    if (c.result == R::kSeeded) {
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
    }
  }
}

TEST_F(WindowStateFile, ReadErrorsCarryTheReadersTextAndANonObjectNone) {
  WindowState ws;
  int w = 0, h = 0;
  std::string error;
  Write("{");
  ASSERT_EQ(ws.Load(path(), w, h, error), WindowState::LoadResult::kReadFailed);
  EXPECT_EQ(error, "Failed to parse JSON: " + path().string());
  // A bare number parses but is not an object. The error string still holds the text from the
  // first load, so this also shows that Load empties it.
  Write("42");
  ASSERT_EQ(ws.Load(path(), w, h, error), WindowState::LoadResult::kReadFailed);
  EXPECT_EQ(error, "");
}

TEST_F(WindowStateFile, NoFileGivesTheDefaultSoTheDefaultSizeIsNeverWritten) {
  WindowState ws;
  int w = 0, h = 0;
  std::string error;
  ASSERT_EQ(ws.Load(path(), w, h, error), WindowState::LoadResult::kNotFound);
  EXPECT_EQ(ws.SavedWidth(), 1420);
  EXPECT_EQ(ws.SavedHeight(), 900);
  // Equal to the saved size with nothing pending, so the call is dropped and no due time is set.
  ws.MarkPending(1420, 900, 0);
  EXPECT_FALSE(ws.Pending());
  EXPECT_EQ(ws.Save(true, 0, path(), error), WindowState::SaveResult::kNothing);
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(WindowStateFile, ChangesWithin400MsWriteOnceWithTheLastSize) {
  WindowState ws;
  std::string error;
  ws.MarkPending(1200, 700, 1000);
  ws.MarkPending(1300, 800, 1100);
  ws.MarkPending(1500, 1000, 1300);
  // Each mark restarts the 400 ms wait: the last came at 1300, so the save is due at 1700, not at
  // 1400 as counted from the first.
  EXPECT_EQ(ws.SaveDueMs(), 1700);
  EXPECT_EQ(ws.Save(false, 1699, path(), error), WindowState::SaveResult::kNothing);
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(ws.Save(false, 1700, path(), error), WindowState::SaveResult::kSaved);
  EXPECT_EQ(Read(), "{\n  \"editorHeight\": 1000,\n  \"editorWidth\": 1500\n}\n");
  EXPECT_FALSE(ws.Pending());
  EXPECT_EQ(ws.Save(true, 5000, path(), error), WindowState::SaveResult::kNothing);
}

TEST_F(WindowStateFile, ResizingAwayAndBackWithin400MsWritesNothing) {
  WindowState ws;
  int w = 0, h = 0;
  std::string error;
  ws.Load(path(), w, h, error);  // no file: saved 1420 x 900
  ws.MarkPending(1500, 1000, 0);
  // This is the saved size again, but a change is already pending, so it replaces that size and
  // moves the due time to 600. Only Save compares it with the saved size, then clears the pending
  // state without writing.
  ws.MarkPending(1420, 900, 200);
  EXPECT_TRUE(ws.Pending());
  EXPECT_EQ(ws.Save(false, 600, path(), error), WindowState::SaveResult::kUnchanged);
  EXPECT_FALSE(ws.Pending());
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(WindowStateFile, AFailedWriteIsRetried1000MsLaterAndKeepsItsSize) {
  fs::create_directories(path());  // a folder where the file should go: every write fails
  WindowState ws;
  std::string error;
  ws.MarkPending(1500, 1000, 0);
  ASSERT_EQ(ws.Save(false, 400, path(), error), WindowState::SaveResult::kFailed);
  EXPECT_EQ(error, "Failed to open file for writing: " + path().string() + " (Is a directory)");
  EXPECT_TRUE(ws.Pending());
  // The retry is counted from the failed attempt: 400 + 1000 = 1400.
  EXPECT_EQ(ws.SaveDueMs(), 1400);
  EXPECT_EQ(ws.Save(false, 1399, path(), error), WindowState::SaveResult::kNothing);
  // Works because the folder is empty; it clears the way for the retry.
  fs::remove(path());
  EXPECT_EQ(ws.Save(false, 1400, path(), error), WindowState::SaveResult::kSaved);
  // No second MarkPending was made, so the size comes from the attempt that failed.
  EXPECT_EQ(ws.SavedWidth(), 1500);
}

TEST(WindowStateGrace, RunsUntilItsDeadlineInclusiveThenEnds) {
  WindowState ws;
  EXPECT_FALSE(ws.GraceActive(0));
  ws.StartGrace(100);
  EXPECT_EQ(ws.GraceDeadlineMs(), 1100);
  EXPECT_TRUE(ws.GraceActive(1100));
  // Asking after the deadline also ends the period, which is why the deadline reads 0 afterwards.
  EXPECT_FALSE(ws.GraceActive(1101));
  EXPECT_EQ(ws.GraceDeadlineMs(), 0);
}

TEST(EditorSizeLimits, ClampToTheFixedLimits) {
  struct Case {
    int w, h, ew, eh;
    bool ok;
  };
  // Both limits are inclusive and each dimension is clamped by itself. The result is true only
  // when neither had to change: 1500 x 619 keeps its width, becomes 620 high and returns false.
  const Case cases[] = {
      {1019, 100001, 1020, 100000, false},
      {1020, 620, 1020, 620, true},
      {100000, 100000, 100000, 100000, true},
      {1500, 619, 1500, 620, false},
  };
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    EXPECT_EQ(ConstrainEditorSizeToLimits(w, h), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.ew);
    EXPECT_EQ(h, c.eh);
  }
}

}  // namespace
}  // namespace qrvn
