#pragma once
// The GTK 2 shape of test host, as Ardour is built: the editor's parent is a
// GtkSocket (XEmbed) in a GtkWindow, and the run loop is the GLib main loop.
#include <memory>

#include "editorhost/EditorHost.h"

namespace tqeditor
{
// Initializes GTK 2 once; false without a display.
bool InitGtk2();
std::unique_ptr<Loop> MakeGlibLoop();

class Gtk2Parent
{
public:
  Gtk2Parent(int width, int height);
  ~Gtk2Parent();
  // The socket's X window: what the host hands to attached().
  Window Xid() const;
  Display* XDisplay() const;
  void Resize(int width, int height);
  // Destroys the window and its socket, as a host closing without removed().
  void Destroy();

private:
  struct Widgets;
  std::unique_ptr<Widgets> mWidgets;
};
} // namespace tqeditor
