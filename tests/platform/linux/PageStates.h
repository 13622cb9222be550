#pragma once
// States of the plug-in's page that the tests wait for, told from its pixels at
// 800 x 600: the page shows its bare markup until its scripts have run and the
// plug-in has answered its handshake, so a painted page is not yet a page with
// the plug-in's state.
#include "editorhost/EditorHost.h"

namespace tqeditor
{
inline bool NearBlack(unsigned p) { return ((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50; }

// The recording overlay of a plug-in that has heard nothing yet: its progress
// bar's black outline crosses the page's middle.
inline bool RecordingShown(const Snapshot& s)
{
  if (s.width < 800 || s.height < 600)
    return false;
  int dark = 0;
  for (int y = 425; y < 455; ++y)
    for (int x = 300; x < 600; ++x)
      dark += NearBlack(s.At(x, y));
  return dark > 500;
}

// The target selection after the first ten seconds: the yellow CONTINUE button.
inline bool TargetSelectionShown(const Snapshot& s)
{
  if (s.width < 800 || s.height < 600)
    return false;
  int yellow = 0, total = 0;
  for (int y = 398; y < 420; ++y)
    for (int x = 480; x < 580; ++x, ++total)
    {
      const unsigned p = s.At(x, y);
      const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      yellow += r > 220 && g > 160 && g < 230 && b < 110;
    }
  return yellow > total / 2;
}
} // namespace tqeditor
