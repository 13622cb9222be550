#pragma once
// The editor delegate of a plug-in whose editor is a web page.
#include <functional>

#include "platform/plugin/IEditorDelegate.h"

namespace iplug
{
class WebViewEditorDelegate : public IEditorDelegate
{
public:
  explicit WebViewEditorDelegate(int nParams) : IEditorDelegate(nParams) {}

  // Runs when the web view exists; the plug-in installs its page loader here.
  std::function<void()> mEditorInitFunc;
};
} // namespace iplug
