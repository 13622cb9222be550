// Linked into a copy of tq_offline with -Wl,--wrap=open: the offline host's open()
// refuses unnamed files as FUSE and some network file systems do, so that copy
// writes through its hidden temporary names.
#include <cerrno>
#include <cstdarg>

#include <fcntl.h>
#include <sys/types.h>

extern "C" int __real_open(const char* path, int flags, ...);

extern "C" int __wrap_open(const char* path, int flags, ...)
{
  if ((flags & O_TMPFILE) == O_TMPFILE)
  {
    errno = EOPNOTSUPP;
    return -1;
  }
  mode_t mode = 0;
  if (flags & O_CREAT)
  {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return __real_open(path, flags, mode);
}
