// quorvane-editor PARENT_WINDOW FD [REASON]: the VST3 plug-in's editor, in a process
// of its own. A host may run another GTK than the page's web view needs, and
// two GTKs in one process abort, so the view in the host's process starts
// this program: it embeds the page into the host's X11 window (PARENT_WINDOW,
// a window ID) as a GtkPlug and carries the page's messages over the stream
// socket FD (see editor_channel.h). It follows the host window's size, tells
// the view that size and the display's DPI, and exits when the socket closes
// or the host window is gone. With REASON it shows that one line instead of
// the page (the view says so when the page's helper died).
//
// QUORVANE_PAGE_TEST_SCRIPT, for the end-to-end tests, is a script run in the
// page once it is shown, as the page's own code would run (as in the
// standalone program).
#include <fcntl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editor/protocol/window_state.h"
#include "editor/web_view/gtk_web_view.h"
#include "editor/protocol/editor_channel.h"

namespace qrvn::vst3 {
namespace {

// The host window's size, its showing and hiding and the display's scale are
// heard as they change (the window's and its ancestors' structure events,
// the root window's resources); the poll is only a fallback, so an editor
// at rest does not wake 50 times a second to find nothing changed. Hidden,
// there is no poll at all: the window's (or an ancestor's) map, or its end,
// is an event that wakes the editor, and nothing else needs asking then.
constexpr guint kPollMs = 250;
// When the program started, and when GTK was up: the first steps of the
// editor's start, which the view logs with the rest of them.
gint64 gStartUs = 0;
gint64 gGtkUpUs = 0;
// Until the page shows its state, whether it does is asked this often.
constexpr guint kShownProbeMs = 20;
// Shown: the splash is gone and the frame that removed it is painted (the
// page marks that frame's end); the splash alone goes a frame's painting
// before the page can be seen.
constexpr const char* kSplashGoneProbe =
    "(function(){var s=document.getElementById('splash');if(s&&!s.classList.contains('hidden'))return false;"
    "var p=window.performance;return !p||!p.getEntriesByName||p.getEntriesByName('qrvn-painted').length>0;})()";
// The page's own steps of its start: "NAME TIME" pairs, each time in
// milliseconds of the wall clock (the page's time origin plus the step's
// time): its document received and parsed, and the marks its start leaves.
constexpr const char* kPageSteps =
    "(function(){var n=performance.getEntriesByType('navigation')[0]||{},o=performance.timeOrigin,"
    "r=[['response',n.responseEnd],['parsed',n.domInteractive]];"
    "performance.getEntriesByType('mark').forEach(function(m){"
    "if(m.name.indexOf('qrvn-')===0)r.push([m.name.slice(5),m.startTime]);});"
    "return r.filter(function(x){return x[1]>0;}).map(function(x){return x[0]+' '+(o+x[1]).toFixed(1);})"
    ".join(' ');})()";

// The display's DPI as the X server's resources give it (Xft.dpi), 0 when
// unset. Read from the root window's property each time, not from the copy
// Xlib took when the display was opened, so that a scale changed while the
// editor is open is followed.
int XftDpi(Display* display) {
  const Atom resourceManager = XInternAtom(display, "RESOURCE_MANAGER", True);
  if (resourceManager == 0) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), resourceManager, 0, 1 << 20, False, XA_STRING, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
  XFree(data);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Xft.dpi:", 0) != 0) continue;
    const double dpi = std::strtod(line.c_str() + 8, nullptr);
    return dpi > 0 && dpi <= 10000 ? static_cast<int>(dpi + 0.5) : 0;
  }
  return 0;
}

// The XEmbed protocol's messages that a plug hears from its socket.
constexpr long kXEmbedEmbeddedNotify = 0;
constexpr long kXEmbedWindowActivate = 1;
constexpr long kXEmbedWindowDeactivate = 2;
constexpr long kXEmbedFocusIn = 4;
constexpr long kXEmbedFocusOut = 5;

// GDK's scale (GDK_SCALE): each of GTK's pixels drawn as that many.
int GdkScale() { return std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window())); }

// The DPI the page is scaled by: Xft.dpi, and at least 96 per GDK scale step,
// since GTK and WebKit draw at GDK's scale whatever Xft.dpi says (a window
// of the host's at 1x would show a quarter of the page); 0 when neither
// says anything.
int DisplayDpi(Display* display) {
  const int xft = XftDpi(display);
  const int gdkScale = GdkScale();
  return gdkScale > 1 ? std::max(xft, 96 * gdkScale) : xft;
}

// The screen's work area (without panels and docks): the current desktop's
// entry of the root window's _NET_WORKAREA where the window manager
// publishes one, else the whole screen.
void ScreenWorkArea(Display* display, int& width, int& height) {
  width = DisplayWidth(display, DefaultScreen(display));
  height = DisplayHeight(display, DefaultScreen(display));
  const Atom workArea = XInternAtom(display, "_NET_WORKAREA", True);
  if (workArea == 0) return;
  long desktop = 0;
  const Atom current = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (current != 0 && XGetWindowProperty(display, DefaultRootWindow(display), current, 0, 1, False, XA_CARDINAL,
                                         &type, &format, &count, &after, &data) == Success) {
    if (data != nullptr && format == 32 && count == 1) desktop = reinterpret_cast<long*>(data)[0];
    if (data != nullptr) XFree(data);
  }
  data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), workArea, 0, 1024, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return;
  }
  // Format 32 properties come as longs: x, y, width, height per desktop.
  const long* areas = reinterpret_cast<const long*>(data);
  if (format == 32 && desktop >= 0 && static_cast<unsigned long>(desktop) * 4 + 4 <= count &&
      areas[desktop * 4 + 2] > 0 && areas[desktop * 4 + 3] > 0) {
    width = static_cast<int>(areas[desktop * 4 + 2]);
    height = static_cast<int>(areas[desktop * 4 + 3]);
  }
  XFree(data);
}

// The X key symbol of a Windows virtual-key code, 0 when there is none.
KeySym VirtualKeySym(unsigned vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    default: return 0;
  }
}

class Editor final : public kit::WebViewClient {
 public:
  // With a reason, the window shows that one line instead of the page.
  Editor(Window parent, int fd, const char* reason) : mParent(parent), mFd(fd) {
    if (reason == nullptr) {
      mView = std::make_unique<app::GtkWebView>(*this, [this](const char* line) { Send("log", line); });
      mViewMadeUs = g_get_monotonic_time();
    } else {
      mReason = gtk_label_new(reason);
    }
  }

  bool Start() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return false;
    mDisplay = GDK_DISPLAY_XDISPLAY(gdk);
    mResourceManager = XInternAtom(mDisplay, "RESOURCE_MANAGER", False);
    mXEmbed = XInternAtom(mDisplay, "_XEMBED", False);
    if (!ReadParentSize(mWidth, mHeight, mViewable)) return false;
    mDpi = DisplayDpi(mDisplay);

    mPlug = gtk_plug_new(mParent);
    gtk_container_add(GTK_CONTAINER(mPlug), mView ? mView->Widget() : mReason);
    g_signal_connect(mPlug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    Mark("helper-main", gStartUs);
    Mark("gtk-up", gGtkUpUs);
    Mark("webview-made", mViewMadeUs);
    const int gdkScale = GdkScale();
    if (mView) {
      g_signal_connect_after(mView->Widget(), "draw", G_CALLBACK(OnDraw), this);
      // Before the page's own handling of the click.
      g_signal_connect(mView->Widget(), "button-press-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                         static_cast<Editor*>(data)->TakeKeysOnClick(e->time);
                         return FALSE;
                       }),
                       this);
      g_signal_connect(mView->View(), "load-changed", G_CALLBACK(OnLoadChanged), this);
      mView->onLoaded = [this] { mProbeShown = true; };
      SetZoom();
    }
    gtk_window_resize(GTK_WINDOW(mPlug), mWidth / gdkScale, mHeight / gdkScale);
    gtk_widget_show_all(mPlug);
    // A plain X11 parent is no embedder that maps its plug: mapped here.
    gdk_window_show(gtk_widget_get_window(mPlug));
    XMapWindow(mDisplay, gdk_x11_window_get_xid(gtk_widget_get_window(mPlug)));
    WatchAncestors();
    ReadRoom(mWidth, mHeight, mRoomWidth, mRoomHeight);
    SendSize();
    SendViewable();
    Mark("window-shown", g_get_monotonic_time());

    GIOChannel* channel = g_io_channel_unix_new(mFd);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocket, this);
    g_io_channel_unref(channel);
    gdk_window_add_filter(nullptr, OnXEvent, this);
    SchedulePoll(kPollMs);
    g_timeout_add(kShownProbeMs, OnShownProbe, this);
    return true;
  }

  // kit::WebViewClient
  void OnMessageFromWebView(const std::string& json) override { Send("msg", json); }
  void OnWebContentLoaded() override {
    mFrameSent = false;
    Send("loaded", "");
  }

 private:
  void Send(std::string_view verb, std::string_view text) {
    const std::string line = EditorCommand(verb, text);
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::send(mFd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        gtk_main_quit();
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  void SendSize() {
    char text[96];
    if (mRoomWidth > 0 && mRoomHeight > 0) {
      std::snprintf(text, sizeof text, "%d %d %d %d %d", mWidth, mHeight, mDpi, mRoomWidth, mRoomHeight);
    } else {
      std::snprintf(text, sizeof text, "%d %d %d", mWidth, mHeight, mDpi);
    }
    Send("size", text);
  }

  // The room the host's window has on the screen: the work area less what
  // the host's top-level window (and a window manager's frame) holds around
  // it. 0 x 0 when the top cannot be read.
  void ReadRoom(int width, int height, int& roomWidth, int& roomHeight) {
    roomWidth = roomHeight = 0;
    if (mWatched.empty()) return;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes top{};
    const Status ok = XGetWindowAttributes(mDisplay, mWatched.back(), &top);
    if (gdk_x11_display_error_trap_pop(gdk) != 0 || ok == 0) return;
    int areaWidth = 0, areaHeight = 0;
    ScreenWorkArea(mDisplay, areaWidth, areaHeight);
    roomWidth = std::max(0, areaWidth - std::max(0, top.width - width));
    roomHeight = std::max(0, areaHeight - std::max(0, top.height - height));
  }

  void SendViewable() { Send("viewable", mViewable ? "1" : "0"); }

  // A step of the editor's start, at a time of the monotonic clock (the
  // view's clock too), in microseconds.
  void Mark(const char* name, gint64 us) {
    if (us <= 0) return;
    char text[96];
    std::snprintf(text, sizeof text, "%s %lld", name, static_cast<long long>(us));
    Send("mark", text);
  }

  // The page's steps ("NAME WALLCLOCK_MS" pairs) as marks.
  void MarkPageSteps(const std::string& steps) {
    const double offsetMs = (g_get_real_time() - g_get_monotonic_time()) / 1000.0;
    char name[32];
    double ms = 0;
    int used = 0;
    for (const char* at = steps.c_str(); std::sscanf(at, "%24s %lf%n", name, &ms, &used) == 2; at += used) {
      const std::string step = std::string("page-") + name;
      Mark(step.c_str(), static_cast<gint64>((ms - offsetMs) * 1000.0));
    }
  }

  // False when the host window is gone. Viewable: it and its ancestors are
  // mapped (a hidden or minimised host window is not).
  bool ReadParentSize(int& width, int& height, bool& viewable) {
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(mDisplay, mParent, &attributes);
    const int error = gdk_x11_display_error_trap_pop(gdk);
    if (ok == 0 || error != 0) return false;
    width = attributes.width;
    height = attributes.height;
    viewable = attributes.map_state == IsViewable;
    return true;
  }

  void Handle(const std::string& line) {
    std::string_view verb, text;
    if (!SplitEditorCommand(line, verb, text)) return;
    if (verb == "retain") {
      Retain();
    } else if (verb == "free") {
      Free(text);
    } else if (verb == "load" && mView) {
      Mark("load-asked", g_get_monotonic_time());
      mView->LoadFile(std::string(text));
    } else if (verb == "js" && mView) {
      mView->EvaluateJavaScript(std::string(text), {});
    } else if (verb == "key") {
      SendKey(text);
    }
  }

  // Asked by the view of a helper embedded straight into the host's window:
  // should this process die, the server keeps its windows, so the host's
  // embedder (which destroys itself when its embedded window goes) stays,
  // and the next helper shows inside the window left behind. The view hears
  // which window that is.
  void Retain() {
    XSetCloseDownMode(mDisplay, RetainPermanent);
    XSync(mDisplay, False);
    char text[32];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(PlugWindow()));
    Send("plug", text);
  }

  // "WINDOW": frees what a dead helper left behind (its window, this
  // helper's parent, and the rest it held on the server), when the view is
  // done with it. Only a window the server still has, so a stale ID never
  // names another program.
  void Free(std::string_view text) {
    unsigned long long id = 0;
    if (std::sscanf(std::string(text).c_str(), "%llu", &id) != 1 || id == 0 || id != mParent) return;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(mDisplay, static_cast<Window>(id), &attributes) != 0) {
      XKillClient(mDisplay, static_cast<XID>(id));
    }
    XSync(mDisplay, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  Window PlugWindow() const { return gdk_x11_window_get_xid(gtk_widget_get_window(mPlug)); }

  // A page clicked gets the keys typed next: it takes the keyboard focus
  // itself, as any X11 window may on a click. A host's XEmbed socket would
  // forward keys to it, but only those the host does not want: Ardour, whose
  // window a window manager gives the focus, offers each key to its own
  // shortcuts first and forwards only the rest (a, l, q and w typed into the
  // page's search field were lost), and its keyboard-focus button changes
  // that only while the socket holds Ardour's focus. With the focus the page
  // sees every key, and those it does not use still reach the host (see
  // SendKey), so its shortcuts keep working.
  // Embedded by a socket, the socket says when the page is active and
  // focused. Inside the window a dead helper left behind (the host's socket
  // still holds that one, and says it to a client that is gone), or in a
  // plain X11 window, nobody does: the page is told so here.
  void TakeKeysOnClick(Time time) {
    if (mPlug == nullptr) return;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XSetInputFocus(mDisplay, PlugWindow(), RevertToParent, time);
    if (!mXEmbedded) {
      // The plug counts itself active and focused only when an embedder says
      // so (and the page shows no caret and takes no text until then).
      SendXEmbed(kXEmbedWindowActivate);
      SendXEmbed(kXEmbedFocusIn);
      mFocusTaken = true;
    }
    XSync(mDisplay, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  // The keys went elsewhere (the host's window was clicked): the page lets go.
  void LetKeysGo() {
    if (!mFocusTaken) return;
    mFocusTaken = false;
    SendXEmbed(kXEmbedFocusOut);
    SendXEmbed(kXEmbedWindowDeactivate);
    XFlush(mDisplay);
  }

  void SendXEmbed(long message) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = PlugWindow();
    e.xclient.message_type = mXEmbed;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = message;
    XSendEvent(mDisplay, PlugWindow(), False, NoEventMask, &e);
  }

  // "DOWN VK STATE": a key event to the host's window, so its shortcuts keep
  // working while the page has the focus.
  void SendKey(std::string_view text) {
    unsigned down = 0, vk = 0, state = 0;
    if (std::sscanf(std::string(text).c_str(), "%u %u %u", &down, &vk, &state) != 3) return;
    const KeySym sym = VirtualKeySym(vk);
    const KeyCode keycode = sym != 0 ? XKeysymToKeycode(mDisplay, sym) : 0;
    if (keycode == 0) return;
    XKeyEvent e{};
    e.type = down ? KeyPress : KeyRelease;
    e.display = mDisplay;
    e.window = mParent;
    e.root = DefaultRootWindow(mDisplay);
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = keycode;
    e.state = state & (ShiftMask | ControlMask | Mod1Mask);
    XSendEvent(mDisplay, mParent, True, down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(mDisplay);
  }

  static gboolean OnSocket(GIOChannel*, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Editor*>(data);
    if (condition & G_IO_IN) {
      char buffer[65536];
      const ssize_t n = ::read(self->mFd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
      if (n > 0) {
        std::vector<std::string> lines;
        self->mReader.Feed(buffer, static_cast<size_t>(n), lines);
        for (const auto& line : lines) self->Handle(line);
        return G_SOURCE_CONTINUE;
      }
    }
    // The view closed its end (or died): the editor ends with it.
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  void SchedulePoll(guint ms) {
    if (mPollSource != 0) g_source_remove(mPollSource);
    mPollSource = g_timeout_add(ms, OnPoll, this);
  }

  // The host's window and the windows around it up to the root: their maps
  // and unmaps are heard (the host shows and hides its window by its top).
  void WatchAncestors() {
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    mWatched.clear();
    for (Window w = mParent; w != 0;) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(mDisplay, w, &attributes) == 0) break;
      XSelectInput(mDisplay, w, attributes.your_event_mask | StructureNotifyMask);
      mWatched.push_back(w);
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(mDisplay, w, &root, &parent, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      if (parent == root) break;
      w = parent;
    }
    // The display's resources live on the root window.
    XWindowAttributes root{};
    if (XGetWindowAttributes(mDisplay, DefaultRootWindow(mDisplay), &root) != 0) {
      XSelectInput(mDisplay, DefaultRootWindow(mDisplay), root.your_event_mask | PropertyChangeMask);
    }
    XSync(mDisplay, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  static GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Editor*>(data);
    const XEvent* e = static_cast<const XEvent*>(native);
    // An XEmbed socket says so first of all (XEMBED_EMBEDDED_NOTIFY, 0).
    if (e->type == ClientMessage && e->xclient.message_type == self->mXEmbed && e->xclient.format == 32 &&
        e->xclient.data.l[1] == kXEmbedEmbeddedNotify) {
      self->mXEmbedded = true;
    }
    // The keyboard focus left this program's windows (not for one inside them).
    if (e->type == FocusOut && e->xfocus.window == self->PlugWindow() && e->xfocus.detail != NotifyInferior &&
        e->xfocus.mode == NotifyNormal) {
      self->LetKeysGo();
    }
    // The host's window resized or gone, or the display's resources (Xft.dpi) changed: asked at once.
    if ((e->type == ConfigureNotify && e->xconfigure.window == self->mParent) ||
        (e->type == DestroyNotify && e->xdestroywindow.window == self->mParent) ||
        (e->type == PropertyNotify && e->xproperty.window == DefaultRootWindow(self->mDisplay) &&
         e->xproperty.atom == self->mResourceManager)) {
      self->SchedulePoll(0);
      return GDK_FILTER_CONTINUE;
    }
    if (e->type != MapNotify && e->type != UnmapNotify && e->type != ReparentNotify) return GDK_FILTER_CONTINUE;
    const Window about = e->type == MapNotify ? e->xmap.event : e->type == UnmapNotify ? e->xunmap.event
                                                                                      : e->xreparent.event;
    if (std::find(self->mWatched.begin(), self->mWatched.end(), about) == self->mWatched.end()) {
      return GDK_FILTER_CONTINUE;
    }
    if (e->type == ReparentNotify) self->WatchAncestors();
    // Asked at once; the poll goes on from there at its own pace.
    self->SchedulePoll(0);
    return GDK_FILTER_CONTINUE;
  }

  static gboolean OnPoll(gpointer data) {
    auto* self = static_cast<Editor*>(data);
    self->mPollSource = 0;
    self->Poll();
    if (self->mPollSource == 0 && self->mRunning && self->mViewable) self->SchedulePoll(kPollMs);
    return G_SOURCE_REMOVE;
  }

  void Poll() {
    Editor* const self = this;
    int w = 0, h = 0;
    bool viewable = false;
    if (!self->ReadParentSize(w, h, viewable)) {
      mRunning = false;
      gtk_main_quit();
      return;
    }
    if (viewable != self->mViewable) {
      self->mViewable = viewable;
      self->SendViewable();
      // The page follows: hidden, WebKit stops drawing and slows its timers
      // (it cannot see that the host's window was unmapped around it); the
      // poll stops too, and both are back at once when it shows.
      if (self->mView) {
        if (viewable) gtk_widget_show(self->mView->Widget());
        else gtk_widget_hide(self->mView->Widget());
      }
    }
    // Hidden, only whether it shows again is asked: the display's scale
    // and the size are taken when it does.
    if (!viewable) return;
    const int dpi = DisplayDpi(self->mDisplay);
    int roomWidth = 0, roomHeight = 0;
    ReadRoom(w, h, roomWidth, roomHeight);
    if (w != self->mWidth || h != self->mHeight || dpi != self->mDpi || roomWidth != mRoomWidth ||
        roomHeight != mRoomHeight) {
      const int gdkScale = GdkScale();
      self->mWidth = w;
      self->mHeight = h;
      self->mDpi = dpi;
      SetZoom();
      mRoomWidth = roomWidth;
      mRoomHeight = roomHeight;
      gtk_window_resize(GTK_WINDOW(self->mPlug), w / gdkScale, h / gdkScale);
      XResizeWindow(self->mDisplay, gdk_x11_window_get_xid(gtk_widget_get_window(self->mPlug)),
                    static_cast<unsigned>(w), static_cast<unsigned>(h));
      self->SendSize();
    }
  }

  // The page at the display's scale: its logical size fills the window; in
  // a window smaller than the page's minimum it is drawn smaller to fit.
  void SetZoom() {
    if (!mView) return;
    const double scale = mDpi > 0 ? mDpi / 96.0 : 1.0;
    const double zoom = scale / GdkScale() * PageFitZoom(mWidth / scale, mHeight / scale);
    if (zoom != mZoom) {
      mZoom = zoom;
      webkit_web_view_set_zoom_level(mView->View(), zoom);
    }
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // The web process is up and has the document.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Editor*>(data)->Mark("load-committed", g_get_monotonic_time());
  }

  static gboolean OnDraw(GtkWidget*, cairo_t*, gpointer data) {
    auto* self = static_cast<Editor*>(data);
    if (self->mView->Loaded() && !self->mFrameSent) {
      self->mFrameSent = true;
      self->Send("frame", "");
    }
    return FALSE;
  }

  // Once the page has its state (its splash is gone) the view hears so, and
  // the test script runs.
  static gboolean OnShownProbe(gpointer data) {
    auto* self = static_cast<Editor*>(data);
    if (!self->mView || self->mShown) return G_SOURCE_REMOVE;
    // Hidden, the page draws nothing and is not asked.
    if (!self->mProbeShown || self->mProbing || !self->mViewable) return G_SOURCE_CONTINUE;
    self->mProbing = true;
    self->mView->EvaluateJavaScript(kSplashGoneProbe, [self](const std::string& result) {
      self->mProbing = false;
      if (result != "true" || self->mShown) return;
      self->mShown = true;
      self->Mark("shown-seen", g_get_monotonic_time());
      self->mView->EvaluateJavaScript(kPageSteps, [self](const std::string& steps) {
        self->MarkPageSteps(steps);
        self->Send("shown", "");
        const char* script = std::getenv("QUORVANE_PAGE_TEST_SCRIPT");
        if (script != nullptr && *script != '\0') self->mView->EvaluateJavaScript(script, {});
      });
    });
    return G_SOURCE_CONTINUE;
  }

  Window mParent;
  int mFd;
  std::unique_ptr<app::GtkWebView> mView;
  gint64 mViewMadeUs = 0;
  GtkWidget* mReason = nullptr;
  Display* mDisplay = nullptr;
  Atom mResourceManager = 0;
  Atom mXEmbed = 0;
  // Embedded by an XEmbed socket, which forwards the keys and the focus.
  bool mXEmbedded = false;
  // Not embedded so, the page took the keyboard focus on a click.
  bool mFocusTaken = false;
  GtkWidget* mPlug = nullptr;
  EditorLineReader mReader;
  int mWidth = 0, mHeight = 0, mDpi = 0;
  double mZoom = 1.0;
  int mRoomWidth = 0, mRoomHeight = 0;
  bool mViewable = false;
  bool mRunning = true;
  guint mPollSource = 0;
  // The host's window and its ancestors, whose maps and unmaps are heard.
  std::vector<Window> mWatched;
  bool mFrameSent = false;
  bool mProbeShown = false;
  bool mProbing = false;
  bool mShown = false;
};

bool ParseNumber(const char* text, unsigned long long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 0);
  return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace
}  // namespace qrvn::vst3

int main(int argc, char** argv) {
  qrvn::vst3::gStartUs = g_get_monotonic_time();
  unsigned long long parent = 0, fd = 0;
  if ((argc != 3 && argc != 4) || !qrvn::vst3::ParseNumber(argv[1], parent) ||
      !qrvn::vst3::ParseNumber(argv[2], fd) || parent == 0 || fd < 3 || fd > 1024) {
    std::fprintf(stderr, "usage: quorvane-editor PARENT_WINDOW FD [REASON]\n");
    return 2;
  }
  // The socket to the plug-in is this helper's alone: WebKit's web and
  // network processes, started below, must not inherit it (a page that
  // reached their copy would write to the plug-in past this helper's check
  // of where messages come from). The plug-in cannot mark it close-on-exec,
  // or it would not reach this helper.
  const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
  if (flags < 0 || ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) != 0) {
    std::fprintf(stderr, "quorvane-editor: descriptor %llu is not open\n", fd);
    return 2;
  }
  // The page is embedded into an X11 window: only the X11 back end will do.
  gdk_set_allowed_backends("x11");
  qrvn::app::PrepareSoftwareDrawing();
  qrvn::app::StopMemoryPressurePolling();
  qrvn::app::UseSystemAllocatorInWebProcess();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "quorvane-editor: no X display\n");
    return 1;
  }
  qrvn::vst3::gGtkUpUs = g_get_monotonic_time();
  qrvn::vst3::Editor editor(static_cast<Window>(parent), static_cast<int>(fd), argc == 4 ? argv[3] : nullptr);
  if (!editor.Start()) {
    std::fprintf(stderr, "quorvane-editor: the host window %llu is not there\n", parent);
    return 1;
  }
  gtk_main();
  // Ending as asked (or with the host's window gone): nothing is left on the
  // server, retained or not.
  if (Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default())) {
    XSetCloseDownMode(display, DestroyAll);
    XSync(display, False);
  }
  return 0;
}
