#include "platform/plugin/IPlugPaths.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iplug
{
namespace
{
std::string WithoutTrailingSlashes(std::string path)
{
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string HomeFolder()
{
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return home;
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (bufferSize < 1024)
    bufferSize = 16384;
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

bool MakeFolder(const std::string& path)
{
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  // The process's umask may have taken bits away; the settings folder is the
  // user's alone, with nothing more and nothing less than rwx for the owner.
  chmod(path.c_str(), 0700);
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
  while (size > 0)
  {
    const ssize_t written = write(fd, data, size);
    if (written < 0)
    {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
} // namespace

std::string INIPath(const char* pluginName)
{
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    base = xdg; // a relative value is invalid by the XDG rules and is ignored
  else if (std::string home = HomeFolder(); !home.empty())
    base = WithoutTrailingSlashes(home) + "/.local/share";
  else
    return {};
  base = WithoutTrailingSlashes(base);
  if (base == "/")
    base.clear();
  return base + "/" + (pluginName ? pluginName : "");
}

bool EnsureFolder(const std::string& path)
{
  if (path.empty() || path[0] != '/')
    return false;
  struct stat status{};
  if (stat(path.c_str(), &status) == 0)
    return S_ISDIR(status.st_mode);

  // Parents first, each only when its status cannot be read.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
  {
    const std::string parent = path.substr(0, slash);
    if (stat(parent.c_str(), &status) != 0 && !MakeFolder(parent))
      return false;
  }
  if (!MakeFolder(path))
    return false;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size)
{
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty())
    return false;

  std::string temp = (folder == "/" ? "" : folder) + "/." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return false;

  bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size);
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok)
  {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's entry; a failure here
  // leaves a whole file either way, so it is not reported.
  if (const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0)
  {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes)
{
  out.clear();
  // Non-blocking open: a FIFO planted under a preset's name must not hang the main thread.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat status{};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<uint64_t>(status.st_size) > maxBytes)
  {
    close(fd);
    return false;
  }
  out.reserve(static_cast<size_t>(status.st_size));
  char buffer[8192];
  bool ok = true;
  for (;;)
  {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0)
    {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    if (got == 0)
      break;
    if (out.size() + static_cast<size_t>(got) > maxBytes)
    {
      ok = false; // the file grew while we read it
      break;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (!ok)
    out.clear();
  return ok;
}
} // namespace iplug
