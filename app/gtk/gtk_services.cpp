/*
 * Carries out the editor's platform requests with GTK calls on the main thread's widgets. The file
 * chooser and its replace question are modal and loop until a result is accepted or cancelled. The
 * window methods share one conversion: callers work in device pixels, GTK in logical units, and
 * Scale is the factor between them. The minimum size comes from a stored callback and is worked
 * out anew whenever UpdateMinimumSize is called.
 */
#include "app/gtk/gtk_services.h"

#include <sstream>

#include "editor/web_view/gtk_web_view.h"
#include "app/save_path.h"

namespace qrvn::app {

namespace {

bool ConfirmReplace(GtkWindow* parent, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "A file named \u201C%s\u201D already exists. Do you want to replace it?",
                                          name.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter on the untouched question cancels. Closing the box gives a response other than ACCEPT,
  // so that keeps the existing file too.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  const bool replace = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(box);
  return replace;
}

}  // namespace

// Returns the chosen paths, or an empty vector when the user cancels; more than one can come back
// for kMultiOpen alone.
std::vector<std::filesystem::path> GtkFileDialogs::Show(const platform::DialogRequest& r) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (r.kind == platform::DialogKind::kSave) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (r.kind == platform::DialogKind::kFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(r.title.empty() ? nullptr : r.title.c_str(), mParent, action,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, r.kind == platform::DialogKind::kMultiOpen);
  // The chooser would ask about the typed name; the file written may carry
  // the type's extension too, so the question is asked below about that one.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!r.initialFolder.empty()) gtk_file_chooser_set_current_folder(chooser, r.initialFolder.c_str());
  if (r.kind == platform::DialogKind::kSave && !r.fileName.empty())
    gtk_file_chooser_set_current_name(chooser, r.fileName.c_str());
  if (r.kind != platform::DialogKind::kFolder) {
    for (const platform::DialogFilter& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.label.c_str());
      std::stringstream globs(f.pattern);
      // "*.wav;*.mid" becomes two patterns on one filter. "*.*" is widened to "*" because GTK
      // matches the dot literally and would hide names without one.
      for (std::string glob; std::getline(globs, glob, ';');)
        gtk_file_filter_add_pattern(filter, glob == "*.*" ? "*" : glob.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  std::vector<std::filesystem::path> chosen;
  // Cancelling the chooser ends the loop with nothing chosen. Refusing a replacement empties the
  // list, which keeps the loop going with the same dialog.
  while (chosen.empty() && gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* l = files; l != nullptr; l = l->next) {
      // The path copies the characters, so GTK's string can be freed below; the list's nodes are
      // freed separately after the loop.
      std::filesystem::path p(static_cast<const char*>(l->data));
      // A typed name without an extension gets the type's own.
      if (r.kind == platform::DialogKind::kSave) p = SavePathAsWritten(p, r.defaultExtension);
      chosen.push_back(std::move(p));
      g_free(l->data);
    }
    g_slist_free(files);
    if (r.kind == platform::DialogKind::kSave && !chosen.empty() && SaveWouldReplace(chosen.front(), "") &&
        !ConfirmReplace(GTK_WINDOW(dialog), chosen.front()))
      chosen.clear();  // the chooser is shown again
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

bool GtkTextClipboard::ReadText(std::string& out) {
  out.clear();
  // GTK runs the main loop while it waits for the clipboard's owner, so other events and timers
  // may be handled before this returns. Null means no text could be had.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return false;
  out = text;
  g_free(text);
  return true;
}

bool GtkTextClipboard::WriteText(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The length is passed because a string_view need not end in a null character.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Asks for the text to be stored so that it can outlive the program, where a clipboard manager
  // supports this.
  gtk_clipboard_store(clipboard);
  return true;
}

bool GioShellOpener::Open(const std::string& target) { return OpenWithDesktop(target); }

int GtkEditorWindow::Scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(mWindow))); }

bool GtkEditorWindow::GetClientRect(platform::WindowRect& rect) const {
  GtkAllocation a;
  gtk_widget_get_allocation(mClient, &a);
  // An unrealized client has no usable size yet, so rect is left as the caller had it.
  if (!gtk_widget_get_realized(mClient)) return false;
  // An allocation of 800 x 600 at scale 2 is reported as 1600 x 1200.
  rect = {0, 0, a.width * Scale(), a.height * Scale()};
  return true;
}

bool GtkEditorWindow::GetWindowRect(platform::WindowRect& rect) const {
  int w = 0, h = 0;
  gtk_window_get_size(mWindow, &w, &h);
  rect = {0, 0, w * Scale(), h * Scale()};
  return true;
}

// Scale 1 gives 96 and scale 2 gives 192, in step with the pixel sizes reported above.
int GtkEditorWindow::GetDpi() const { return 96 * Scale(); }

void GtkEditorWindow::SetWindowSize(int width, int height) {
  // The division drops a remainder: 1601 pixels at scale 2 become 800 units. GTK requires sizes
  // above zero, hence the lower limit of 1.
  gtk_window_resize(mWindow, std::max(1, width / Scale()), std::max(1, height / Scale()));
}

bool GtkEditorWindow::GetClientRoom(platform::WindowSize& room) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(mWindow));
  // Null until the window is realized, so the monitor is then looked for through the display. A
  // display may also have no primary monitor, which is why the first one is tried last.
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(mWindow));
  GdkMonitor* monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return false;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);  // the whole monitor where no work area is published
  const platform::WindowSize frame = platform::GetFrameSize(*this);
  room = {area.width * Scale() - frame.width, area.height * Scale() - frame.height};
  // A frame as large as the work area leaves no room; the result is then false, although room has
  // been written.
  return room.width > 0 && room.height > 0;
}

void GtkEditorWindow::SetMinimumSizeSource(MinimumSizeSource source) {
  mMinimum = std::move(source);
  UpdateMinimumSize();
}

void GtkEditorWindow::UpdateMinimumSize() {
  if (!mMinimum) {
    // -1 withdraws the earlier request and lets the widget's natural minimum apply.
    gtk_widget_set_size_request(mClient, -1, -1);
    return;
  }
  // The source answers the outer size; the web view holds the client part.
  const platform::WindowSize outer = mMinimum();
  const platform::WindowSize frame = platform::GetFrameSize(*this);
  // An outer minimum of 1000 x 700 with a frame of 0 x 50 at scale 2 requests 500 x 325 units for
  // the client.
  gtk_widget_set_size_request(mClient, std::max(1, (outer.width - frame.width) / Scale()),
                              std::max(1, (outer.height - frame.height) / Scale()));
}

}  // namespace qrvn::app
