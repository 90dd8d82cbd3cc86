/*
 * Routes clipboard text through one atomic pointer to the installed clipboard, or to an in-memory
 * one that is built on first use and keeps its text while another is installed.
 */
#include "platform/clipboard.h"

#include <atomic>

namespace qrvn::platform {

namespace {
std::atomic<Clipboard*> gClipboard{nullptr};
}  // namespace

bool MemoryClipboard::ReadText(std::string& out) {
  out.clear();
  if (!mText) return false;
  out = *mText;
  return true;
}

bool MemoryClipboard::WriteText(std::string_view text) {
  mText = std::string(text);
  return true;
}

Clipboard& CurrentClipboard() {
  static MemoryClipboard processClipboard;
  Clipboard* installed = gClipboard.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : processClipboard;
}

// Pairs with the acquire load, so a thread that sees the pointer also sees the object as it was
// before installation.
void SetClipboard(Clipboard* clipboard) { gClipboard.store(clipboard, std::memory_order_release); }

bool ReadClipboardText(std::string& out) { return CurrentClipboard().ReadText(out); }
bool WriteClipboardText(std::string_view text) { return CurrentClipboard().WriteText(text); }

}  // namespace qrvn::platform
