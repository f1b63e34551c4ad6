// platform/fs.h: paths, directories and files that must never be seen half-written.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

// The running executable's full path, and the directory holding it (no trailing slash, except
// for "/"). False, with an empty text, when it cannot be found or does not fit.
bool platform_executable_path(char *out, size_t capacity);
bool platform_executable_dir(char *out, size_t capacity);
// The path of `name` in the directory that holds `path`: just `name` when the path has no
// directory part. A backslash separates too, as in a path written on another system. False, with
// an empty text, when it does not fit.
bool platform_path_beside(const char *path, const char *name, char *out, size_t capacity);

// Creates the directory and every missing parent (mode 0777 less the umask). True when the
// directory exists afterwards; false when a component is a file or creation fails.
bool platform_make_dirs(const char *path);
bool platform_is_dir(const char *path);
bool platform_file_exists(const char *path);
// Opens a regular file for binary reading; null with errno set otherwise (EISDIR for a directory,
// ENODEV for a pipe, a device or a socket, which are refused without waiting for a writer).
FILE *platform_fopen_regular(const char *path);
// The same as a descriptor opened for reading (st, when given, receives the file's status); -1
// with errno set otherwise.
int platform_open_regular(const char *path, struct stat *st);
// True when the directory exists and this process may create files in it.
bool platform_dir_is_writable(const char *path);
bool platform_change_dir(const char *path);

// The absolute, lexically normalised form of a path: relative paths are joined to the current
// directory, "." and empty components dropped, ".." removes the previous component (never
// above "/"). Nothing is resolved on disk, so the path need not exist. False when the result
// does not fit or the current directory cannot be read.
bool platform_absolute_path(const char *path, char *out, size_t capacity);

// Replaces the file at path with the given bytes so that a reader, or a crash at any moment,
// sees either the complete old file or the complete new one: the bytes go to a temporary file in
// the same directory, are flushed to disk, the temporary file is renamed over the target and the
// directory is flushed. With a backup path, the old target (when there is one) is first preserved
// there by a flushed copy, and the backup is itself replaced atomically, so the target and
// the backup are never missing. An existing target keeps its permission bits. When path is a
// symbolic link, the file it names is replaced and the link stays. On failure the
// target is untouched, the temporary file is removed, and false is returned with errno set.
bool platform_write_file_atomic(const char *path, const void *data, size_t length,
                                const char *backupPath);

// Moves a finished file over the target in one step (the file is flushed first, the directory
// after): the replace-existing, write-through move. Both must lie on one file system.
bool platform_replace_file(const char *from, const char *to);

// Steps of platform_write_file_atomic, for tests that make one of them fail.
enum PlatformAtomicStep {
  kAtomicStepNone = 0,
  kAtomicStepCreateTemp,
  kAtomicStepWrite,
  kAtomicStepSync,
  kAtomicStepBackup,
  kAtomicStepRename,
  kAtomicStepSyncDir,
};
// Makes the given step of the next atomic writes fail as the system call would (EIO), until it is
// set back to kAtomicStepNone. For tests only.
void platform_fs_inject_failure(PlatformAtomicStep step);
