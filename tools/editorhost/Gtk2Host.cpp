#include "editorhost/Gtk2Host.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <map>

namespace tqeditor
{
namespace
{
struct Callback
{
  std::function<void()> function;
};

gboolean CallFd(gint, GIOCondition, gpointer data)
{
  static_cast<Callback*>(data)->function();
  return G_SOURCE_CONTINUE;
}

gboolean CallTimer(gpointer data)
{
  static_cast<Callback*>(data)->function();
  return G_SOURCE_CONTINUE;
}

void FreeCallback(gpointer data) { delete static_cast<Callback*>(data); }

// Ends the GLib source kept under `key`, if there is one.
void RemoveSource(std::map<int, guint>& sources, int key)
{
  const auto it = sources.find(key);
  if (it == sources.end())
    return;
  g_source_remove(it->second);
  sources.erase(it);
}

class GlibLoop final : public Loop
{
public:
  ~GlibLoop() override
  {
    for (const auto& [fd, id] : mFds)
      g_source_remove(id);
    for (const auto& [id, source] : mTimers)
      g_source_remove(source);
  }

  void AddFd(int fd, std::function<void()> onReadable) override
  {
    RemoveFd(fd);
    // Input, error and hang-up, as Ardour watches the descriptor.
    mFds[fd] = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                                  CallFd, new Callback{std::move(onReadable)}, FreeCallback);
  }
  void RemoveFd(int fd) override { RemoveSource(mFds, fd); }
  int AddTimer(unsigned ms, std::function<void()> onTimer) override
  {
    const int id = ++mNextTimer;
    mTimers[id] =
      g_timeout_add_full(G_PRIORITY_HIGH_IDLE, ms, CallTimer, new Callback{std::move(onTimer)}, FreeCallback);
    return id;
  }
  void RemoveTimer(int id) override { RemoveSource(mTimers, id); }
  int FdCount() const override { return static_cast<int>(mFds.size()); }
  int TimerCount() const override { return static_cast<int>(mTimers.size()); }

  bool RunUntil(const std::function<bool()>& done, double seconds) override
  {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    // Wakes the loop often enough to test `done` while nothing else happens.
    // At the lowest priority: a test of `done` can take longer than the tick,
    // and a tick due at every turn would starve GTK's own idle work (resizing
    // and redrawing its windows), which a host's loop never does.
    const guint tick = g_timeout_add_full(
      G_PRIORITY_LOW, 5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
    bool result = done();
    while (!result && g_get_monotonic_time() < end)
    {
      g_main_context_iteration(nullptr, TRUE);
      result = done();
    }
    g_source_remove(tick);
    return result;
  }

private:
  std::map<int, guint> mFds;
  std::map<int, guint> mTimers;
  int mNextTimer = 0;
};
} // namespace

bool InitGtk2()
{
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

std::unique_ptr<Loop> MakeGlibLoop() { return std::make_unique<GlibLoop>(); }

struct Gtk2Parent::Widgets
{
  GtkWidget* window = nullptr;
  GtkWidget* socket = nullptr;
};

Gtk2Parent::Gtk2Parent(int width, int height) : mWidgets(std::make_unique<Widgets>())
{
  mWidgets->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(mWidgets->window), "TQ GTK2 editor host");
  mWidgets->socket = gtk_socket_new();
  // A socket destroys itself when its plug goes, unless told otherwise; the
  // host's window outlives any one editor.
  g_signal_connect(mWidgets->socket, "plug-removed", G_CALLBACK(+[](GtkSocket*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  GdkColor green{0, 0x2020, 0xC0C0, 0x4040};
  gtk_widget_modify_bg(mWidgets->socket, GTK_STATE_NORMAL, &green);
  gtk_widget_set_size_request(mWidgets->socket, width, height);
  gtk_container_add(GTK_CONTAINER(mWidgets->window), mWidgets->socket);
  gtk_widget_show_all(mWidgets->window);
  gtk_widget_realize(mWidgets->socket);
  while (gtk_events_pending())
    gtk_main_iteration();
}

Gtk2Parent::~Gtk2Parent() { Destroy(); }

Window Gtk2Parent::Xid() const
{
  return mWidgets->socket ? static_cast<Window>(gtk_socket_get_id(GTK_SOCKET(mWidgets->socket))) : 0;
}

Display* Gtk2Parent::XDisplay() const { return gdk_x11_get_default_xdisplay(); }

void Gtk2Parent::Resize(int width, int height)
{
  if (mWidgets->socket)
    gtk_widget_set_size_request(mWidgets->socket, width, height);
  if (mWidgets->window)
    gtk_window_resize(GTK_WINDOW(mWidgets->window), width, height);
}

void Gtk2Parent::Destroy()
{
  if (mWidgets->window)
    gtk_widget_destroy(mWidgets->window);
  mWidgets->window = nullptr;
  mWidgets->socket = nullptr;
  gdk_flush();
}
} // namespace tqeditor
