#pragma once
// The host's container of the plug-in's view: the plug-in asks it to change
// the view's size. The host owns it; the plug-in never releases it.
#include <utility>
#include <vector>

#include "platform/aax/AAX.h"

class AAX_IViewContainer
{
public:
  virtual ~AAX_IViewContainer() = default;
  // [main thread]
  virtual AAX_Result SetViewSize(int widthPx, int heightPx) = 0;
};

namespace aaxrec
{
// Remembers every size it was asked for.
class ViewContainer final : public AAX_IViewContainer
{
public:
  AAX_Result SetViewSize(int widthPx, int heightPx) override
  {
    sizes.emplace_back(widthPx, heightPx);
    return AAX_SUCCESS;
  }
  std::vector<std::pair<int, int>> sizes;
};
} // namespace aaxrec
