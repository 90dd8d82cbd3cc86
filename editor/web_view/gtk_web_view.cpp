#include "editor/web_view/gtk_web_view.h"

#include <glib/gstdio.h>

#include "platform/logger.h"
#include "quorvane_build_info.h"

namespace qrvn::app {

namespace {

// WebKitGTK's default user agent claims to be a Mac; the page would then
// use Mac key bindings and labels.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Quorvane/" QRVN_VERSION_TEXT;

// Larger than any page of ours (the page is about 1 MB).
constexpr gint64 kMaxPageBytes = 64 << 20;

struct PendingScript {
  kit::WebView::Completion completion;
};

std::string JsValueText(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

void LogTo(const GtkWebView::LogSink& log, const char* line) {
  if (log) {
    log(line);
  } else {
    Logger::Instance().Log("%s", line);
  }
}

}  // namespace

bool OpenWithDesktop(const std::string& uriOrPath, const GtkWebView::LogSink& log) {
  if (uriOrPath.empty()) return false;
  std::string uri = uriOrPath;
  if (uriOrPath[0] == '/') {
    GFile* file = g_file_new_for_path(uriOrPath.c_str());
    gchar* u = g_file_get_uri(file);
    uri = u ? u : "";
    g_free(u);
    g_object_unref(file);
  } else if (!PageNavigationPolicy::IsWebLink(uriOrPath)) {
    return false;
  }
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) {
    const std::string line = std::string("OpenWithDesktop: ") + error->message;
    LogTo(log, line.c_str());
    g_error_free(error);
  }
  return ok;
}

void PrepareSoftwareDrawing() {
  g_setenv("GDK_GL", "disable", TRUE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
}

void StopMemoryPressurePolling() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", TRUE); }

// WebKit's switch (meant for memory debuggers): "Malloc=1" puts its own
// allocator aside for the system's.
void UseSystemAllocatorInWebProcess() { g_setenv("Malloc", "1", TRUE); }

GtkWebView::GtkWebView(kit::WebViewClient& client, LogSink log) : mClient(client), mLog(std::move(log)) {
  // WebKit draws the whole page larger by the font resolution GTK read when
  // it started (Xft.dpi), and never again after: started at 192 dpi the page
  // came out twice too large, its captions and icons spilling, while a change
  // to 192 dpi once open changed nothing. The page is laid out at 96 per
  // inch; the one scale it gets is the view's zoom, set by who follows the
  // display (the VST3 editor's helper), the same at the start as later.
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
  mCancel = g_cancellable_new();
  mContent = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(mContent, "callback");
  g_signal_connect(mContent, "script-message-received::callback", G_CALLBACK(OnScriptMessage), this);
  mView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(mContent));
  g_object_ref_sink(mView);
  WebKitSettings* settings = webkit_web_view_get_settings(mView);
  webkit_settings_set_user_agent(settings, kUserAgent);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A two-dimensional page: software drawing renders the same everywhere,
  // also on displays without GL (virtual frame buffers, remote sessions).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(mView, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(mView, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(mView, "create", G_CALLBACK(OnCreate), this);
}

GtkWebView::~GtkWebView() {
  if (mBatchSource != 0) g_source_remove(mBatchSource);
  g_cancellable_cancel(mCancel);
  g_signal_handlers_disconnect_by_data(mContent, this);
  g_signal_handlers_disconnect_by_data(mView, this);
  g_object_unref(mView);
  g_object_unref(mContent);
  g_object_unref(mCancel);
}

void GtkWebView::EvaluateJavaScript(const std::string& script, Completion completion) {
  if (!mLoaded) {
    if (completion) completion({});
    return;
  }
  if (!completion) {
    // Each evaluation is a round trip to the web process that costs far more
    // than the plug-in's small calls themselves (a timer tick's few of them
    // were half a core): the calls that want no answer are gathered and run
    // as one script once the main loop is idle, each still on its own, in order.
    if (mBatch.empty()) mBatchSource = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWebView::OnBatchDue, this, nullptr);
    mBatch += "try{";
    mBatch += script;
    mBatch += "\n}catch(e){}\n";
    return;
  }
  RunBatch();
  auto* pending = new PendingScript{std::move(completion)};
  webkit_web_view_evaluate_javascript(
      mView, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, mCancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<PendingScript*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (!cancelled && p->completion) p->completion(JsValueText(value));
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        delete p;
      },
      pending);
}

gboolean GtkWebView::OnBatchDue(gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  self->mBatchSource = 0;
  self->RunBatch();
  return G_SOURCE_REMOVE;
}

void GtkWebView::RunBatch() {
  if (mBatchSource != 0) g_source_remove(mBatchSource);
  mBatchSource = 0;
  if (mBatch.empty()) return;
  const std::string batch = std::move(mBatch);
  mBatch.clear();
  if (!mLoaded) return;  // written for a page that is gone
  webkit_web_view_evaluate_javascript(mView, batch.c_str(), static_cast<gssize>(batch.size()), nullptr, nullptr,
                                      mCancel, nullptr, nullptr);
}

void GtkWebView::LoadFile(const std::string& path) {
  mLoaded = false;
  mPolicy.SetOwnPageFile(path);
  // The page's bytes go to WebKit's web process with the load, under the
  // file's own address: read through WebKit's network process instead, the
  // one-file page (about 1 MB) arrives in pieces, each parsed as it comes,
  // which made the page's reading several times slower. A file that cannot
  // be read here, or one larger than any page of ours, is left to WebKit.
  gchar* text = nullptr;
  gsize size = 0;
  GStatBuf info{};
  if (g_stat(path.c_str(), &info) == 0 && info.st_size > 0 && info.st_size <= kMaxPageBytes &&
      g_file_get_contents(path.c_str(), &text, &size, nullptr)) {
    GBytes* bytes = g_bytes_new_take(text, size);
    webkit_web_view_load_bytes(mView, bytes, "text/html", "UTF-8", mPolicy.OwnUri().c_str());
    g_bytes_unref(bytes);
    return;
  }
  webkit_web_view_load_uri(mView, mPolicy.OwnUri().c_str());
}

void GtkWebView::LoadHTML(const std::string& html) {
  mLoaded = false;
  mPolicy.SetOwnPageText();
  webkit_web_view_load_html(mView, html.c_str(), kTextPageUri);
}

void GtkWebView::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  const char* uri = webkit_web_view_get_uri(self->mView);
  if (!self->mPolicy.AcceptsBridgeFrom(uri ? uri : "")) {
    LogTo(self->mLog, "WebView: message from a page that is not ours ignored");
    return;
  }
  // A page of ours that posts runs its scripts, so the plug-in's may run in
  // it too, before its load has finished: a page still waiting for the end
  // of its load (its fonts and pictures, slow on a busy machine) asks for
  // its state first, and the answer was dropped until the load event.
  self->mLoaded = true;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* json = jsc_value_to_json(value, 0);
  if (json != nullptr) {
    self->mClient.OnMessageFromWebView(json);
    g_free(json);
  }
}

void GtkWebView::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->mLoaded = false;
    self->mBatch.clear();  // written for the page that goes
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!self->mPolicy.AcceptsBridgeFrom(uri ? uri : "")) return;
  self->mLoaded = true;
  self->mClient.OnWebContentLoaded();
  if (self->onLoaded) self->onLoaded();
}

gboolean GtkWebView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  const auto verdict = self->mPolicy.Decide(target);
  if (verdict == PageNavigationPolicy::Decision::kAllow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (verdict == PageNavigationPolicy::Decision::kOpenOutside) {
    OpenWithDesktop(target, self->mLog);
  } else {
    LogTo(self->mLog, "WebView: navigation refused");
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkWebView::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && self->mPolicy.Decide(uri) == PageNavigationPolicy::Decision::kOpenOutside) OpenWithDesktop(uri, self->mLog);
  return nullptr;  // never a second window
}

}  // namespace qrvn::app
