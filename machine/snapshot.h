// machine/snapshot.h: whole-machine snapshots in files and memory.
#pragma once
#include <cstddef>
#include <cstdint>

int RtlSaveSnapshot(const char *path);
int RtlLoadSnapshot(const char *path);
