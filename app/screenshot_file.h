#pragma once
// The screenshot's pixels and file: window pixels in blue-green-red-x order
// become opaque red-green-blue-alpha, encoded as PNG. A screenshot asked for
// from the menu goes into a file that must not exist yet and is never
// reached through a link; the command line's path is written as given.
#include <cstdint>
#include <string>
#include <vector>

namespace qrvn::app {

// width x height pixels of 4 bytes (B, G, R, x) with the given row stride ->
// tightly packed R, G, B, 255.
std::vector<uint8_t> BgrxToOpaqueRgba(const uint8_t* pixels, int width, int height, int stride);
// An in-memory PNG of 4-component pixels; empty on failure.
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgba, int width, int height);

// Creates path with O_CREAT | O_EXCL | O_NOFOLLOW (mode 0600) and writes the
// bytes; false when anything is in the way or the write fails.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes path, replacing a file that is there.
bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes);

// "<folder>Quorvane_screenshot_<YYYYmmdd_HHMMSS>.png" for a local time.
std::string MenuScreenshotPath(const std::string& folder, const struct tm& localTime);

}  // namespace qrvn::app
