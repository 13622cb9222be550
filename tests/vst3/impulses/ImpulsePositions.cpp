// Prints the frames at which the first channel of a sound file passes half
// scale, one per line: the Ardour alignment check compares these between files.
// With --values each line also has the sample there, to six decimals, so two
// files compare equal only when their impulses are the same samples too (the
// Ardour session test tells bypassed output from processed by it).
#include <cstring>
#include <cmath>
#include <cstdio>
#include <vector>

#include <sndfile.h>

int main(int argc, char** argv)
{
  const bool values = argc == 3 && std::strcmp(argv[1], "--values") == 0;
  if (argc != 2 && !values)
  {
    std::fprintf(stderr, "usage: tq_impulse_positions [--values] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file)
  {
    std::fprintf(stderr, "tq_impulse_positions: %s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  std::vector<double> frame(static_cast<size_t>(info.channels));
  bool above = false;
  for (sf_count_t t = 0; sf_readf_double(file, frame.data(), 1) == 1; ++t)
  {
    const bool now = std::fabs(frame[0]) > 0.5;
    if (now && !above)
    {
      if (values)
        std::printf("%lld %.6f\n", static_cast<long long>(t), frame[0]);
      else
        std::printf("%lld\n", static_cast<long long>(t));
    }
    above = now;
  }
  sf_close(file);
  return 0;
}
