// A stand-in for the editor helper: reports how it was started (arguments,
// environment, open descriptors, ignored and blocked signals) as one page
// message, then waits for the end of its channel or a quit.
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
  const std::string frame = EncodeFrame(Frame::kPageMessage, report.dump());
  if (write(3, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
    return 1;
  char buffer[4096];
  for (;;)
  {
    const ssize_t n = read(3, buffer, sizeof(buffer));
    if (n <= 0 || buffer[0] == static_cast<char>(Frame::kQuit))
      return 0;
  }
}
