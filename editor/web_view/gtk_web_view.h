#pragma once
// The kit's web view over WebKitGTK. The page posts its messages to the
// script message handler "callback"; they reach the plug-in only while the
// page shown is our own. Scripts run in the page only once it has posted a
// message or its load has finished (until then they are dropped, as the
// page asks for its state itself); those that want no answer run together, in order, once the main
// loop is idle. Navigation away from the page is refused; web links open in
// the user's browser through GIO. UI thread only. The page's messages go to a
// client: the plug-in itself in the program, a socket in the VST3 editor
// helper; the view's own notes go to a log sink (the program's log unless
// given another).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "editor/web_view/page_navigation.h"
#include "kit/web_view.h"

namespace qrvn::app {

class GtkWebView : public kit::WebView {
 public:
  using LogSink = std::function<void(const char* line)>;
  explicit GtkWebView(kit::WebViewClient& client, LogSink log = {});
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  GtkWidget* Widget() const { return GTK_WIDGET(mView); }
  WebKitWebView* View() const { return mView; }
  // The page takes scripts: it posted a message, or its load finished.
  bool Loaded() const { return mLoaded; }
  // Called once each time the page has finished loading (after the plug-in heard it).
  std::function<void()> onLoaded;

  void EvaluateJavaScript(const std::string& script, Completion completion) override;
  void LoadFile(const std::string& path) override;
  void LoadHTML(const std::string& html) override;

 private:
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean OnBatchDue(gpointer self);
  // Runs the gathered scripts that want no answer, as one evaluation.
  void RunBatch();

  kit::WebViewClient& mClient;
  LogSink mLog;
  WebKitUserContentManager* mContent = nullptr;
  WebKitWebView* mView = nullptr;
  GCancellable* mCancel = nullptr;
  PageNavigationPolicy mPolicy;
  bool mLoaded = false;
  std::string mBatch;  // scripts that want no answer, not yet run
  guint mBatchSource = 0;
};

// Opens an http(s) address or a local file with the desktop's default
// program through GIO (never a shell); a failure's text goes to the log sink.
bool OpenWithDesktop(const std::string& uriOrPath, const GtkWebView::LogSink& log = {});

// Called before GTK starts, in a process that shows the page. The page is
// drawn in software, so GDK's probe for GL visuals (which loads and starts
// the display's GL driver) and WebKit's DMA-BUF renderer (which hands the
// web process's frames over as GPU buffers and probes the GPU devices when
// the first web view is made) have nothing to do: both are turned off (the
// DMA-BUF renderer's set-up alone was 0.13 s of the editor helper's start).
void PrepareSoftwareDrawing();
// Called before the first web view is made. WebKit's memory pressure
// monitor reads the system's and the cgroup's memory files a byte at a time
// once a second (some 700 reads, in a thread of the program or the editor
// helper), whether the page is shown or not: a hidden editor woke for little
// else. It is off: the one small page of ours has no caches worth shedding
// when the system runs short.
void StopMemoryPressurePolling();

// Called before the first web view is made (the web process inherits the
// environment). WebKit's own allocator keeps a thread in the web process
// that hands freed memory back to the system two to three times a second
// (some 90 madvise calls a second after the page was busy), shown or hidden:
// a hidden editor's web process woke for little else. With the system's
// allocator there is no such thread, and the page, small and mostly idle,
// is drawn no slower (playing, the editor used less, not more). WebKit's
// side of this process takes the system's allocator too.
void UseSystemAllocatorInWebProcess();

}  // namespace qrvn::app
