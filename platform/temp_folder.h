#pragma once
// Files of fixed names in the shared temporary folder (the log, the crash
// report). Anyone can plant something at such a name: a link, a FIFO, a file
// of another user. These functions open only a regular file that belongs to
// this user, never block, never follow a link, and otherwise fall back to a
// private folder of the user (mode 0700) inside the temporary folder.
//
// OpenPrivateFile and MakePrivateFolder use system calls only, so a crash
// handler may call them from a signal handler with paths it built before.
#include <string>

namespace qrvn::platform {

// The one temporary folder of the program (its log, its crash report, its
// screenshots): the first of TEMP, TMP and TMPDIR that holds an absolute
// path, else "/tmp"; always with a trailing "/". A relative value would put
// the files wherever the process happens to run, so it is passed over.
std::string TempFolder();
// TempFolder() + "quorvane-" + the user id + "/" (not created here).
std::string PrivateTempFolder();

// When another user holds our names in the shared temporary folder (and
// its per-user folder there): a private folder of the user's own in the
// local data folder, LocalDataFolder() + "/quorvane/" + name, created with
// mode 0700; with a trailing "/", or empty when it cannot be made private.
std::string PrivateHomeFolder(const char* name);
// Creates folder (without its trailing "/") with mode 0700 when missing; true
// when it is then a real folder (not a link) of this user that nobody else
// may enter.
bool MakePrivateFolder(const char* folder) noexcept;

enum class PrivateOpen {
  kTruncate,   // an existing file of this user is reused and emptied
  kExclusive,  // an existing file of this user is removed first; the new one must not exist
  kAppend,     // an existing file of this user is kept; every write goes to its end
};

// Opens path for writing with mode 0600: O_NOFOLLOW, O_CLOEXEC and, while
// opening, O_NONBLOCK (a planted FIFO cannot hang the caller). Anything that
// is not a regular file of this user is refused (the file is left alone).
// The descriptor, or -1.
int OpenPrivateFile(const char* path, PrivateOpen how) noexcept;

// True when path is a regular file (not a link) of this user; false also when
// nothing is there.
bool IsOwnRegularFile(const char* path) noexcept;

}  // namespace qrvn::platform
