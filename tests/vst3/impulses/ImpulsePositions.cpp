// Prints the frames at which the first channel of a sound file passes half
// scale, one per line: the Ardour alignment check compares these between files.
#include <cmath>
#include <cstdio>
#include <vector>

#include <sndfile.h>

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: tq_impulse_positions FILE\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (!file)
  {
    std::fprintf(stderr, "tq_impulse_positions: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  std::vector<double> frame(static_cast<size_t>(info.channels));
  bool above = false;
  for (sf_count_t t = 0; sf_readf_double(file, frame.data(), 1) == 1; ++t)
  {
    const bool now = std::fabs(frame[0]) > 0.5;
    if (now && !above)
      std::printf("%lld\n", static_cast<long long>(t));
    above = now;
  }
  sf_close(file);
  return 0;
}
