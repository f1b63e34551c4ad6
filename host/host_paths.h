// host/host_paths.h: where the host's files live: the executable's path and directory, absolute
// paths, and anchoring the working directory beside the executable.
#pragma once
#include <cstddef>

// The executable's full path; true when it was obtained and fits.
bool kestrix_exe_path(char *buffer, size_t capacity);
// The executable's file name without directory and without a final ".exe" in any letter case.
bool kestrix_exe_basename(char *buffer, size_t capacity);
// The executable's directory with its trailing separator, followed by name.
bool kestrix_exe_dir_path(const char *name, char *buffer, size_t capacity);
// The absolute form of path, which need not exist. False for a null or empty path, a null buffer,
// zero capacity, failure, or a result that does not fit.
bool kestrix_abspath(const char *path, char *buffer, size_t capacity);

// Makes the executable's directory the working directory when files can be created there; true
// when it did. Prints what it did on stderr.
bool kestrix_anchor_to_exe_dir();
// The same for a given executable path (null: the path could not be determined).
bool kestrix_anchor_to_dir_of(const char *exe_path);

// The user's directories for this program: settings ("config.ini", "config.local.ini",
// "keybinds.ini") in the settings directory, saves and "rom.cfg" in the data directory, each
// "kestrix" under the user's base directory. This is this platform's form of "beside the
// executable": a build directory may be deleted at any time, and the player's files with it.
struct HostUserPaths {
  char config_dir[1024];
  char data_dir[1024];
};
// Finds both directories and creates them; false (after a message) when either cannot be found or
// created.
bool kestrix_user_paths(HostUserPaths *paths);
// Moves the user files that an older version left beside the executable (in from_dir) into the
// user's directories, each in one step, once: a file or directory that already exists at the
// destination is left where it is, with a note. `keep` (absolute, or null) names a file the command
// line asked to read in place, which stays. Returns the number of entries moved.
int kestrix_adopt_files_beside(const char *from_dir, const HostUserPaths *paths, const char *keep);
