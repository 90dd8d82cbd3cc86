#pragma once
// The line protocol between the VST3 view in the host's process and the
// editor helper that shows the page in its own process, over one stream
// socket of a socket pair. One command a line: a verb, a blank, its text.
//
//   view -> helper   "load PATH"   open the page file
//                    "js SCRIPT"   run a script in the page
//                    "retain"      keep this helper's window on the X server should the helper die
//                                  (so the host's embedder, which goes with its embedded window, stays)
//                    "free WINDOW" free what the dead helper that left WINDOW (this helper's parent) held
//                    "key DOWN VK STATE"  a key for the host's window: pressed (1) or
//                                  released (0), its Windows virtual-key code (the form
//                                  the page's keys are forwarded in) and the X modifier mask
//   helper -> view   "size W H DPI"  the host window's client size in pixels and the display's DPI (0: unknown)
//                    "viewable 1|0"  the host window can be seen (1) or is hidden or
//                                  minimised (0); sent at start and on every change
//                    "plug WINDOW" the window kept should the helper die (the answer to "retain")
//                    "loaded"      the page finished loading
//                    "frame"       the page drew its first frame after loading
//                    "shown"       the page shows its state (its splash is gone)
//                    "msg JSON"    a message the page posted
//                    "log TEXT"    a line for the plug-in's log
//
// Line breaks inside a text become blanks, as on the page host's stream.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qrvn::vst3 {

// Longest line either side accepts; a longer one is dropped whole (a script
// carries at most a few hundred kilobytes of state).
inline constexpr size_t kMaxEditorLine = 16u << 20;

std::string EditorCommand(std::string_view verb, std::string_view text);

// Splits "verb text" (the text may be empty); false for an empty line.
bool SplitEditorCommand(std::string_view line, std::string_view& verb, std::string_view& text);

// What the helper reports of the host's window: its size, the display's DPI
// and the largest size it has room for on the screen (0 x 0: unknown).
struct EditorSizeReport {
  int width = 0, height = 0, dpi = 0;
  int roomWidth = 0, roomHeight = 0;
};

// "W H DPI [ROOM_W ROOM_H]" with W, H > 0, 0 <= DPI <= 10000 and, when
// given, ROOM_W, ROOM_H > 0.
bool ParseEditorSize(std::string_view text, EditorSizeReport& report);

// Collects bytes from a stream into whole lines.
class EditorLineReader {
 public:
  void Feed(const char* data, size_t size, std::vector<std::string>& lines);

 private:
  std::string mPartial;
  bool mDropping = false;  // inside a line that grew too long
};

}  // namespace qrvn::vst3
