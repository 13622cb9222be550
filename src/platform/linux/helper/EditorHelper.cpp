// tavrinquorvane-editor: shows the plug-in's page inside the host's X11 window.
//
// The plug-in starts this program when the host attaches the editor; WebKitGTK
// needs GTK 3, which cannot share a process with a GTK 2 host. The window is a
// GtkPlug inside the parent window the host gave; the page talks to the plug-in
// over the editor channel on descriptor 3.
//
//   tavrinquorvane-editor --parent XID --size WxH --scale-milli N --host-pid PID
//
// It exits when its channel closes, when the parent window goes away (after
// saying so), and when the process that started it dies.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include "platform/webview/EditorChannel.h"

namespace
{
using iplug::editorchannel::Frame;
using iplug::editorchannel::FrameReader;
using iplug::editorchannel::Outbox;

constexpr int kChannelFd = 3;

// Every document gets these before its own scripts: the page's sender of
// messages, the second page-ready report after the load event that the
// plug-in's handshake expects, and a mark on the root element that this view
// draws no backdrop blur. WebKit paints without compositing here (see
// MakeView), where backdrop-filter parses and CSS.supports() says yes, yet
// nothing is blurred: the page cannot find out by itself.
constexpr const char* kDocumentScript =
  "window.IPlugSendMsg = function(m) { window.webkit.messageHandlers.callback.postMessage(JSON.stringify(m)); };"
  "window.addEventListener('load', function() { setTimeout(function() { IPlugSendMsg({'msg': 'JSREADY'}); }, 100); });"
  "(function() {"
  "  var mark = function() { document.documentElement.classList.add('no-backdrop-blur'); };"
  "  if (document.documentElement) mark();"
  "  document.addEventListener('DOMContentLoaded', mark);"
  "})();";

// A page whose plug-in never says it has sent the state is shown this long
// after it finished loading, rather than never.
constexpr guint kShowAnywayMs = 2000;

struct Helper
{
  Display* xdisplay = nullptr;
  Window parent = 0;
  Window plugWindow = 0;
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  FrameReader reader;
  Outbox outbox;
  guint writeWatch = 0;
  std::string document;
  bool loading = false;
  bool quitting = false;
  // The plug window is kept out of sight until the page has its state.
  bool shown = false;
  guint showAnyway = 0;
  int width = 800;
  int height = 600;
  XErrorHandler gdkErrorHandler = nullptr;
  // The parent and the windows above it up to the root: a host hides an
  // editor by unmapping any of them.
  std::vector<Window> ancestors;
  bool hidden = false;
};

Helper helper;


void Quit()
{
  if (helper.quitting)
    return;
  helper.quitting = true;
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

gboolean OnWritable(gint, GIOCondition, gpointer)
{
  const Outbox::WriteResult r = helper.outbox.WriteTo(kChannelFd);
  if (r == Outbox::WriteResult::kPending)
    return G_SOURCE_CONTINUE;
  helper.writeWatch = 0;
  if (r == Outbox::WriteResult::kBroken)
    Quit();
  return G_SOURCE_REMOVE;
}

void Send(Frame type, std::string_view payload)
{
  if (!helper.outbox.Push(type, payload))
  {
    // The plug-in has stopped reading for hundreds of megabytes: it is gone in all but name.
    Quit();
    return;
  }
  if (helper.writeWatch)
    return;
  const Outbox::WriteResult r = helper.outbox.WriteTo(kChannelFd);
  if (r == Outbox::WriteResult::kPending)
    helper.writeWatch = g_unix_fd_add(kChannelFd, G_IO_OUT, OnWritable, nullptr);
  else if (r == Outbox::WriteResult::kBroken)
    Quit();
}

// Blocks until the waiting frames are out, for the last words before exiting.
void Drain()
{
  for (int i = 0; i < 100 && !helper.outbox.Empty(); ++i)
    if (helper.outbox.WriteTo(kChannelFd) != Outbox::WriteResult::kPending)
      break;
    else
      g_usleep(1000);
}

void Resize(int width, int height)
{
  if (width <= 0 || height <= 0 || (width == helper.width && height == helper.height))
    return;
  helper.width = width;
  helper.height = height;
  // A GtkPlug ignores gtk_window_resize; its X window is sized directly and GTK
  // follows the ConfigureNotify that comes back.
  if (helper.plugWindow)
  {
    XResizeWindow(helper.xdisplay, helper.plugWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(helper.xdisplay);
  }
}

// Maps the plug window: a GtkSocket maps it when told it is shown, a plain
// parent never maps an XEmbed client, so it maps itself.
void ShowWindow()
{
  if (helper.shown || !helper.plug || helper.quitting)
    return;
  helper.shown = true;
  if (helper.showAnyway)
    g_source_remove(helper.showAnyway);
  helper.showAnyway = 0;
  gtk_widget_show_all(helper.plug);
  XMoveResizeWindow(helper.xdisplay, helper.plugWindow, 0, 0, static_cast<unsigned>(helper.width),
                    static_cast<unsigned>(helper.height));
  XMapWindow(helper.xdisplay, helper.plugWindow);
  XFlush(helper.xdisplay);
}

// Runs once every script sent before it has run in the page: the web process
// takes scripts in order.
void ShowAfterScripts()
{
  webkit_web_view_evaluate_javascript(
    helper.view, "0", -1, nullptr, nullptr, nullptr,
    [](GObject*, GAsyncResult*, gpointer) { ShowWindow(); }, nullptr);
}

void LoadDocument()
{
  if (helper.document.empty())
    return;
  helper.loading = true;
  webkit_web_view_load_html(helper.view, helper.document.c_str(), nullptr);
}

void HandleFrame(Frame type, std::string_view payload)
{
  switch (type)
  {
    case Frame::kLoadHTML:
      helper.document.assign(payload);
      LoadDocument();
      break;
    case Frame::kEvaluate:
      webkit_web_view_evaluate_javascript(helper.view, payload.data(), static_cast<gssize>(payload.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      break;
    case Frame::kSize:
    {
      int w = 0, h = 0;
      if (std::sscanf(std::string(payload).c_str(), "%d %d", &w, &h) == 2)
        Resize(w, h);
      break;
    }
    case Frame::kScale:
    {
      const long milli = std::strtol(std::string(payload).c_str(), nullptr, 10);
      if (milli > 0 && milli < 100000)
        webkit_web_view_set_zoom_level(helper.view, static_cast<double>(milli) / 1000.0);
      break;
    }
    case Frame::kShow: ShowAfterScripts(); break;
    case Frame::kQuit: Quit(); break;
    default: break;
  }
}

gboolean OnChannel(gint fd, GIOCondition condition, gpointer)
{
  char buffer[65536];
  for (;;)
  {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0)
    {
      helper.reader.Append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
    {
      Quit();
      return G_SOURCE_REMOVE;
    }
    break;
  }
  Frame type;
  std::string_view payload;
  while (!helper.quitting && helper.reader.Next(type, payload))
    HandleFrame(type, payload);
  if (helper.reader.Corrupt() || (condition & (G_IO_HUP | G_IO_ERR)))
  {
    Quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value))
    return;
  gchar* text = jsc_value_to_string(value);
  if (text)
    Send(Frame::kPageMessage, text);
  g_free(text);
}

// Only the plug-in's own document loads: no navigation, no new windows.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
  {
    WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (helper.loading && uri && std::strcmp(uri, "about:blank") == 0)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
  {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page has its own menus; WebKit's (reload, inspect...) stays away.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
  if (event == WEBKIT_LOAD_COMMITTED)
    helper.loading = false;
  if (event == WEBKIT_LOAD_FINISHED)
  {
    helper.loading = false;
    Send(Frame::kLoaded, {});
    if (!helper.shown && !helper.showAnyway)
      helper.showAnyway = g_timeout_add(kShowAnywayMs, [](gpointer) {
        helper.showAnyway = 0;
        ShowWindow();
        return gboolean(G_SOURCE_REMOVE);
      }, nullptr);
  }
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
  Send(Frame::kWebProcessGone, {});
  // The page loads again; its page-ready handshake gives it its state back.
  LoadDocument();
}

void ParentGone()
{
  if (helper.quitting)
    return;
  Send(Frame::kParentGone, {});
  Drain();
  Quit();
}

// Watches the parent and every window above it for being mapped, unmapped or
// moved elsewhere.
void WatchAncestors()
{
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  helper.ancestors.clear();
  Window window = helper.parent;
  for (int depth = 0; window && depth < 64; ++depth)
  {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(helper.xdisplay, window, &root, &parent, &children, &count))
      break;
    if (children)
      XFree(children);
    XSelectInput(helper.xdisplay, window, StructureNotifyMask);
    helper.ancestors.push_back(window);
    if (parent == root)
      break;
    window = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

// A page nobody can see is not drawn: hidden, WebKit stops painting and the
// page's animation frames, which would otherwise cost a core in software
// rendering while a host keeps a closed editor window around.
void FollowVisibility()
{
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  const bool known = XGetWindowAttributes(helper.xdisplay, helper.parent, &attributes) != 0;
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!known || !helper.view)
    return;
  const bool hidden = attributes.map_state != IsViewable;
  if (hidden == helper.hidden)
    return;
  helper.hidden = hidden;
  if (hidden)
    gtk_widget_hide(GTK_WIDGET(helper.view));
  else
    gtk_widget_show(GTK_WIDGET(helper.view));
}

bool IsAncestor(Window window)
{
  return std::find(helper.ancestors.begin(), helper.ancestors.end(), window) != helper.ancestors.end();
}

GdkFilterReturn FilterXEvent(GdkXEvent* gdkEvent, GdkEvent*, gpointer)
{
  const XEvent* event = static_cast<const XEvent*>(gdkEvent);
  if (event->type == DestroyNotify && event->xdestroywindow.window == helper.parent)
    ParentGone();
  else if (event->type == ConfigureNotify && event->xconfigure.window == helper.parent)
    Resize(event->xconfigure.width, event->xconfigure.height);
  else if ((event->type == MapNotify || event->type == UnmapNotify) && IsAncestor(event->xmap.window))
    FollowVisibility();
  else if (event->type == ReparentNotify && IsAncestor(event->xreparent.window))
  {
    // A window manager framed a window above us: the chain changed.
    WatchAncestors();
    FollowVisibility();
  }
  return GDK_FILTER_CONTINUE;
}

// A parent window that goes away takes the plug's windows with it; requests
// already on their way then fail. Those errors are expected and must not end
// the program before it has said why; every other error goes to GDK.
int OnXError(Display* display, XErrorEvent* error)
{
  if (error->error_code == BadWindow || error->error_code == BadDrawable)
    return 0;
  return helper.gdkErrorHandler ? helper.gdkErrorHandler(display, error) : 0;
}

bool ParentExists()
{
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(helper.xdisplay, helper.parent, &attributes);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (ok && !failed)
  {
    helper.width = attributes.width > 0 ? attributes.width : helper.width;
    helper.height = attributes.height > 0 ? attributes.height : helper.height;
  }
  return ok && !failed;
}

WebKitWebView* MakeView(double zoom)
{
  // The page is painted in software here, where an endless animation alone
  // kept a core busy. Asking for reduced motion (what WebKit reads as
  // prefers-reduced-motion) lets the page hold its endless decorations still.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  // Nothing of the page is kept on disk: no cache, no storage, no cookies.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::callback", G_CALLBACK(OnScriptMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "callback");
  WebKitUserScript* script = webkit_user_script_new(kDocumentScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
    g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Software rendering: hardware acceleration costs several times the CPU and
  // tens of megabytes more where there is no GPU, and a small page gains nothing.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_web_view_set_zoom_level(view, zoom);

  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), nullptr);
  return view;
}

// Reads the channel until the document has come and is loading, or for `ms` at most.
void WaitForDocument(int ms)
{
  const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  while (!helper.quitting && helper.document.empty())
  {
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (left <= 0)
      return;
    pollfd fd{kChannelFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) > 0)
      OnChannel(kChannelFd, static_cast<GIOCondition>(fd.revents & (POLLHUP | POLLERR) ? G_IO_HUP : G_IO_IN), nullptr);
  }
}

gboolean OnPlugDelete(GtkWidget*, GdkEvent*, gpointer)
{
  ParentGone();
  return TRUE;
}

int Usage()
{
  std::fprintf(stderr, "usage: tavrinquorvane-editor --parent XID --size WxH --scale-milli N --host-pid PID\n");
  return 2;
}
} // namespace

int main(int argc, char** argv)
{
  unsigned long parent = 0;
  long scaleMilli = 1000;
  long hostPid = 0;
  int width = 800, height = 600;
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--parent")
      parent = std::strtoul(value, nullptr, 0);
    else if (key == "--size")
      std::sscanf(value, "%dx%d", &width, &height);
    else if (key == "--scale-milli")
      scaleMilli = std::strtol(value, nullptr, 10);
    else if (key == "--host-pid")
      hostPid = std::strtol(value, nullptr, 10);
    else
      return Usage();
  }
  if (parent == 0 || fcntl(kChannelFd, F_GETFD) < 0)
    return Usage();

  // The plug-in's process may die without closing anything in an orderly way.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (hostPid > 0 && getppid() != static_cast<pid_t>(hostPid))
    return 0;
  fcntl(kChannelFd, F_SETFL, fcntl(kChannelFd, F_GETFL) | O_NONBLOCK);
  fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
  helper.outbox.SetLimit(256u << 20);

  // An X11 parent wants an X11 window, also under a Wayland session.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv))
  {
    Send(Frame::kError, "cannot open the X display");
    Drain();
    return 1;
  }
  helper.xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  helper.parent = static_cast<Window>(parent);
  helper.width = width;
  helper.height = height;
  helper.gdkErrorHandler = XSetErrorHandler(OnXError);

  // Follow the parent: its size, and its end. Selected before the existence
  // check, so a parent destroyed in between is still noticed.
  gdk_window_add_filter(nullptr, FilterXEvent, nullptr);
  WatchAncestors();
  if (!ParentExists())
  {
    Send(Frame::kError, "the parent window does not exist");
    Send(Frame::kParentGone, {});
    Drain();
    return 0;
  }

  g_unix_fd_add(kChannelFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnChannel, nullptr);

  helper.view = MakeView(scaleMilli > 0 ? static_cast<double>(scaleMilli) / 1000.0 : 1.0);
  g_object_ref_sink(helper.view);
  // The plug-in sends the document as soon as it has started this program:
  // loading it before the window exists lets WebKit start its web process
  // while the window is being made.
  WaitForDocument(2000);
  if (helper.quitting)
    return 0;
  helper.plug = gtk_plug_new(helper.parent);
  g_signal_connect(helper.plug, "delete-event", G_CALLBACK(OnPlugDelete), nullptr);
  gtk_container_add(GTK_CONTAINER(helper.plug), GTK_WIDGET(helper.view));
  gtk_window_set_default_size(GTK_WINDOW(helper.plug), helper.width, helper.height);
  // Realized and unmapped until the page has its state: the host's window shows
  // its own background until the page's first paint, which is then the real
  // one. Meanwhile WebKit gives the page no size (0 x 0); the page takes its
  // size when the window is shown.
  gtk_widget_show(GTK_WIDGET(helper.view));
  gtk_widget_realize(helper.plug);
  helper.plugWindow = GDK_WINDOW_XID(gtk_widget_get_window(helper.plug));
  XResizeWindow(helper.xdisplay, helper.plugWindow, static_cast<unsigned>(helper.width),
                static_cast<unsigned>(helper.height));
  XFlush(helper.xdisplay);
  Send(Frame::kWindow, std::to_string(helper.plugWindow));
  FollowVisibility();

  gtk_main();

  Drain();
  close(kChannelFd);
  if (helper.plug)
    gtk_widget_destroy(helper.plug);
  return 0;
}
