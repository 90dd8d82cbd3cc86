/*
 * Converts window pixels to PNG bytes and writes bytes to disk. BgrxToOpaqueRgba produces the
 * packed layout EncodePng expects. The two file writers differ only in how they open the path;
 * both then share WriteAndClose, which takes over the descriptor.
 */
#include "app/screenshot_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace qrvn::app {

namespace {

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: if 4 of 10 bytes go out, the next call starts at byte 4 with 6
    // left.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAndClose(int fd, const std::vector<uint8_t>& bytes) {
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  // Close comes first in the test so that it runs even after a failed write; its own error also
  // counts, since some file systems report a lost write only then.
  return ::close(fd) == 0 && written;
}

}  // namespace

std::vector<uint8_t> BgrxToOpaqueRgba(const uint8_t* pixels, int width, int height, int stride) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Stride is in bytes and may include padding: with width 3 and stride 16, row 1 is read from
    // byte 16 but written at byte 12.
    const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      out[4 * x + 0] = row[4 * x + 2];
      out[4 * x + 1] = row[4 * x + 1];
      out[4 * x + 2] = row[4 * x + 0];
      out[4 * x + 3] = 255;
    }
  }
  return rgba;
}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) return {};
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(rgba.data(), width * 4, width, height, 4, &length);
  // Empty means failure, and callers need to test for it, because the writers would accept empty
  // bytes and leave an empty file.
  if (png == nullptr) return {};
  std::vector<uint8_t> bytes(png, png + length);
  // The buffer belongs to stb's allocator, so it is copied out and released with stb's own macro.
  STBIW_FREE(png);
  return bytes;
}

bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteAndClose(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), bytes);
}

bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteAndClose(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), bytes);
}

std::string MenuScreenshotPath(const std::string& folder, const struct tm& localTime) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &localTime);
  // The folder must end in a slash, as none is added. Two names made within the same second are
  // equal, and WriteNewFile refuses the second.
  return folder + "Quorvane_screenshot_" + stamp + ".png";
}

}  // namespace qrvn::app
