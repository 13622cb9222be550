// A stand-in for the editor helper: reports how it was started (arguments,
// environment, open descriptors, ignored and blocked signals) as one page
// message, then reads frames until the end of its channel or a quit. A page it
// is given answers at once with the page's ready message; with
// TQ_FAKE_HELPER_LOG set, every frame it reads is appended to that file as one
// line: its type and its payload (scripts carry no line breaks).
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/webview/EditorChannel.h"

extern char** environ;

using iplug::editorchannel::EncodeFrame;
using iplug::editorchannel::Frame;
using iplug::editorchannel::FrameReader;

namespace
{
bool WriteAll(const std::string& bytes)
{
  size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t n = write(3, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
} // namespace

int main(int argc, char** argv)
{
  nlohmann::json report;
  for (int i = 0; i < argc; ++i)
    report["argv"].push_back(argv[i]);
  for (char** e = environ; *e; ++e)
    report["env"].push_back(*e);
  if (DIR* dir = opendir("/proc/self/fd"))
  {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
        report["fds"].push_back(std::atoi(entry->d_name));
    closedir(dir);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0)
      report[line.substr(0, 6)] = line.substr(line.find_first_not_of(" \t", 7));
  if (!WriteAll(EncodeFrame(Frame::kPageMessage, report.dump())))
    return 1;

  std::ofstream log;
  if (const char* path = std::getenv("TQ_FAKE_HELPER_LOG"))
    log.open(path, std::ios::app);
  FrameReader reader;
  char buffer[65536];
  for (;;)
  {
    const ssize_t n = read(3, buffer, sizeof(buffer));
    if (n <= 0)
      return 0;
    reader.Append(buffer, static_cast<size_t>(n));
    Frame type;
    std::string_view payload;
    while (reader.Next(type, payload))
    {
      if (log.is_open())
        log << static_cast<char>(type) << ' ' << payload << '\n' << std::flush;
      if (type == Frame::kQuit)
        return 0;
      if (type == Frame::kLoadHTML && !WriteAll(EncodeFrame(Frame::kPageMessage, R"({"msg":"JSREADY"})")))
        return 1;
    }
  }
}
