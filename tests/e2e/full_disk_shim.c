/* A disk that fills up, for tests: preloaded into a program, it lets the
   program write KAVRI_DISK_BYTES bytes into regular files in all, then
   answers every further write with ENOSPC (the last one cut short where the
   room ends), as a full disk does; with KAVRI_DISK_INTERRUPT set, the program
   is sent SIGTERM there instead, as if interrupted. Other writes (terminals,
   pipes) pass. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long long room = -1;

ssize_t write(int descriptor, const void* bytes, size_t count) {
  static ssize_t (*system_write)(int, const void*, size_t);
  if (system_write == NULL) system_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (room < 0) {
    const char* limit = getenv("KAVRI_DISK_BYTES");
    room = limit != NULL ? atoll(limit) : (long long)1 << 62;
  }
  struct stat status;
  if (count == 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    return system_write(descriptor, bytes, count);
  if (room == 0) {
    if (getenv("KAVRI_DISK_INTERRUPT") != NULL) raise(SIGTERM);
    errno = ENOSPC;
    return -1;
  }
  if ((long long)count > room) count = (size_t)room;
  const ssize_t written = system_write(descriptor, bytes, count);
  if (written > 0) room -= written;
  return written;
}
