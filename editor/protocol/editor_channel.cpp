/*
 * Writes and reads the one-line commands that pass between the plug-in view and the editor helper.
 * Outgoing commands are joined from verb and text. Incoming bytes go through EditorLineReader,
 * which keeps an unfinished line between calls; a whole line can then be split and, for a size
 * report, parsed into numbers.
 */
#include "editor/protocol/editor_channel.h"

#include <charconv>
#include <cstring>

#include "kit/stream_web_view.h"

namespace qrvn::vst3 {

std::string EditorCommand(std::string_view verb, std::string_view text) {
  std::string line(verb);
  line += ' ';
  line += text;
  return kit::StreamWebView::LineFor(line);
}

bool SplitEditorCommand(std::string_view line, std::string_view& verb, std::string_view& text) {
  if (line.empty()) return false;
  const size_t blank = line.find(' ');
  // Without a blank the whole line becomes the verb, so "loaded" gives that verb and an empty
  // text. A line that starts with a blank fails.
  verb = line.substr(0, blank);
  text = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
  return !verb.empty();
}

namespace {

bool NextInt(std::string_view& text, int& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

bool ParseEditorSize(std::string_view text, EditorSizeReport& report) {
  EditorSizeReport r;
  if (!NextInt(text, r.width) || !NextInt(text, r.height) || !NextInt(text, r.dpi)) return false;
  if (!text.empty() && (!NextInt(text, r.roomWidth) || !NextInt(text, r.roomHeight) || r.roomWidth <= 0 ||
                        r.roomHeight <= 0)) {
    return false;
  }
  if (!text.empty() || r.width <= 0 || r.height <= 0 || r.dpi < 0 || r.dpi > 10000) return false;
  report = r;
  return true;
}

void EditorLineReader::Feed(const char* data, size_t size, std::vector<std::string>& lines) {
  for (size_t i = 0; i < size;) {
    const char* nl = static_cast<const char*>(std::memchr(data + i, '\n', size - i));
    const size_t end = nl ? static_cast<size_t>(nl - data) : size;
    if (!mDropping) {
      // Checked before appending, so the buffer stays within the limit; the rest of the line is
      // then skipped up to its line feed.
      if (mPartial.size() + (end - i) > kMaxEditorLine) {
        mDropping = true;
        mPartial.clear();
      } else {
        mPartial.append(data + i, end - i);
      }
    }
    if (nl == nullptr) break;
    if (!mDropping) lines.push_back(std::move(mPartial));
    // A moved-from string has no specified content, so it is emptied before the next line.
    mPartial.clear();
    mDropping = false;
    i = end + 1;
  }
}

}  // namespace qrvn::vst3
