/*
 * Shows the settings held by a PreferencesModel and passes the user's changes back to it. The
 * widgets keep no settings of their own: a changed list or tick goes to the model, then Refresh
 * rebuilds the lists, the ticks and the status text from what the model now holds. A flag shared
 * by Refresh and the signal handlers keeps that rebuilding from being taken for the user's
 * changes. Run opens the model before the first fill, and its loop turns Apply, OK and Cancel into
 * the model's own calls.
 */
#include "app/gtk/preferences_dialog.h"

#include <functional>
#include <string>
#include <vector>

namespace qrvn::app {

namespace {

// Ties one drop-down to its list in the model. The list is only pointed to, so the model must
// outlive the dialog; choose gets the row picked, counted from 0.
struct Combo {
  GtkComboBoxText* widget;
  ChoiceList* list;
  std::function<void(int)> choose;
};

class Dialog {
 public:
  Dialog(GtkWindow* parent, PreferencesModel& model) : mModel(model) {
    // Apply's response is a positive number because GTK's own responses are all negative, so the
    // two cannot be confused.
    mDialog = gtk_dialog_new_with_buttons("Preferences", parent, GTK_DIALOG_MODAL, "Apply", 1, "Cancel",
                                          GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(mDialog), GTK_RESPONSE_OK);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(mDialog))), grid);
    // Heading and AddCombo take the row by reference and move it on: the heading takes row 0, the
    // nine audio lists rows 1 to 9, and the status line row 10.
    int row = 0;
    mGroup = "Audio";
    Heading(grid, "Audio Device Settings", row);
    // These functions run long after the constructor has returned. They use only mModel, reached
    // through this, so none of them may start using a local such as row.
    AddCombo(grid, "Driver Type", &model.driver, [&](int i) { mModel.SelectDriver(i); }, row);
    AddCombo(grid, "Input Device", &model.inputDevice, [&](int i) { mModel.SelectInputDevice(i); }, row);
    AddCombo(grid, "Output Device", &model.outputDevice, [&](int i) { mModel.SelectOutputDevice(i); }, row);
    AddCombo(grid, "Buffer Size", &model.bufferSize, [&](int i) { mModel.SelectBufferSize(i); }, row);
    AddCombo(grid, "Sampling Rate", &model.sampleRate, [&](int i) { mModel.SelectSampleRate(i); }, row);
    AddCombo(grid, "Input 1 (L)", &model.inputLeft, [&](int i) { mModel.SelectInputLeft(i); }, row);
    // A pick here is not passed to the model; the Refresh that follows shows the model's own
    // selection again.
    AddCombo(grid, "Input 2 (R)", &model.inputRight, [](int) {}, row);
    AddCombo(grid, "Output 1 (L)", &model.outputLeft, [&](int i) { mModel.SelectOutputLeft(i); }, row);
    AddCombo(grid, "Output 2 (R)", &model.outputRight, [](int) {}, row);
    // What runs, and how often the device was late, where the audio is set up.
    GtkWidget* statusLabel = gtk_label_new("Status");
    gtk_widget_set_halign(statusLabel, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), statusLabel, 0, row, 1, 1);
    mStatus = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(mStatus), TRUE);
    gtk_label_set_xalign(GTK_LABEL(mStatus), 0.0f);
    gtk_grid_attach(GTK_GRID(grid), mStatus, 1, row++, 1, 1);
    mGroup = "MIDI";
    Heading(grid, "MIDI Device Settings", row);
    GtkWidget* label = gtk_label_new("Input Devices");
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    mInputs = gtk_list_box_new();
    atk_object_set_name(gtk_widget_get_accessible(mInputs), "MIDI Input Devices");
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(mInputs), GTK_SELECTION_NONE);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroll, 320, 120);
    gtk_container_add(GTK_CONTAINER(scroll), mInputs);
    gtk_grid_attach(GTK_GRID(grid), scroll, 1, row++, 1, 1);
    AddCombo(grid, "Input Channel", &model.midiInputChannel, [&](int i) { mModel.SelectMidiInputChannel(i); }, row);
    AddCombo(grid, "Output Device", &model.midiOutput, [&](int i) { Tell(mModel.SelectMidiOutput(i)); }, row);
    AddCombo(grid, "Output Channel", &model.midiOutputChannel, [&](int i) { mModel.SelectMidiOutputChannel(i); }, row);
    gtk_widget_show_all(mDialog);
  }
  ~Dialog() {
    // The timer goes first, as its callback uses this object and the status label.
    if (mStatusTimer) g_source_remove(mStatusTimer);
    gtk_widget_destroy(mDialog);
  }

  bool Run() {
    mModel.Open();
    Refresh();
    // The xrun count goes on while the dialog is open.
    mStatusTimer = g_timeout_add_seconds(1, +[](gpointer self) -> gboolean {
      // Only the label is updated here: a full Refresh every second would empty a list while the
      // user is choosing from it.
      auto* d = static_cast<Dialog*>(self);
      d->mModel.RefreshAudioStatus();
      gtk_label_set_text(GTK_LABEL(d->mStatus), d->mModel.audioStatus.c_str());
      return G_SOURCE_CONTINUE;
    }, this);
    // gtk_dialog_run returns at each response and leaves the dialog in place, so Apply can go
    // round again with the same widgets.
    for (;;) {
      const int response = gtk_dialog_run(GTK_DIALOG(mDialog));
      if (response == 1) {
        mModel.Apply();
        Refresh();
        continue;
      }
      if (response == GTK_RESPONSE_OK) {
        mModel.Ok();
        return true;
      }
      // Every other response ends here, closing the window or pressing Escape included.
      mModel.Cancel();
      return false;
    }
  }

 private:
  static void Heading(GtkWidget* grid, const char* text, int& row) {
    GtkWidget* label = gtk_label_new(nullptr);
    // The escaping lets a heading hold characters such as & or < without breaking the markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", text);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row++, 2, 1);
  }

  void AddCombo(GtkWidget* grid, const char* text, ChoiceList* list, std::function<void(int)> choose, int& row) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_widget_set_hexpand(combo, TRUE);
    // A screen reader (and anything driving the dialog through the
    // accessibility interface) finds each list by its label.
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), combo);
    // "Output Device" is in both groups: the group's word tells them apart.
    atk_object_set_name(gtk_widget_get_accessible(combo), (mGroup + " " + text).c_str());
    gtk_grid_attach(GTK_GRID(grid), combo, 1, row++, 1, 1);
    mCombos.push_back({GTK_COMBO_BOX_TEXT(combo), list, std::move(choose)});
    g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer self) {
                       static_cast<Dialog*>(self)->OnChanged(box);
                     }),
                     this);
  }

  void OnChanged(GtkComboBox* box) {
    // Emptying and filling a list emits "changed" too; without this check Refresh would send those
    // to the model and call itself again.
    if (mFilling) return;
    for (Combo& c : mCombos)
      if (GTK_COMBO_BOX(c.widget) == box) c.choose(gtk_combo_box_get_active(box));
    Refresh();
  }

  void OnToggled(GtkToggleButton* button) {
    if (mFilling) return;
    const int row = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "row"));
    Tell(mModel.SetMidiInputChecked(row, gtk_toggle_button_get_active(button)));
    // This destroys the button whose signal is being handled, so it must stay the last step. The
    // new tick shows what the model holds, even if that differs from the click.
    Refresh();
  }

  void Tell(const std::string& message) {
    if (message.empty()) return;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(mDialog), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Quorvane");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  void Refresh() {
    mFilling = true;
    for (Combo& c : mCombos) {
      gtk_combo_box_text_remove_all(c.widget);
      for (const std::string& item : c.list->items) gtk_combo_box_text_append_text(c.widget, item.c_str());
      // The items must be in place before one can be made active; GTK takes -1 as no selection.
      gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget), c.list->selected);
      gtk_widget_set_sensitive(GTK_WIDGET(c.widget), c.list->enabled);
    }
    gtk_label_set_text(GTK_LABEL(mStatus), mModel.audioStatus.c_str());
    GList* children = gtk_container_get_children(GTK_CONTAINER(mInputs));
    // GTK hands out a copy of the child list, so destroying the rows does not upset the walk.
    for (GList* l = children; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    for (size_t i = 0; i < mModel.midiInputs.size(); ++i) {
      GtkWidget* check = gtk_check_button_new_with_label(mModel.midiInputs[i].name.c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), mModel.midiInputs[i].checked);
      // The row is the index into midiInputs that OnToggled reads back; row 0 is stored as a null
      // pointer and comes back as 0.
      g_object_set_data(G_OBJECT(check), "row", GINT_TO_POINTER(static_cast<int>(i)));
      g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         static_cast<Dialog*>(self)->OnToggled(b);
                       }),
                       this);
      gtk_container_add(GTK_CONTAINER(mInputs), check);
    }
    // GTK creates widgets hidden, and the constructor's show_all ran before these existed.
    gtk_widget_show_all(mInputs);
    mFilling = false;
  }

  PreferencesModel& mModel;
  GtkWidget* mDialog = nullptr;
  GtkWidget* mInputs = nullptr;
  GtkWidget* mStatus = nullptr;
  guint mStatusTimer = 0;
  std::vector<Combo> mCombos;
  std::string mGroup;
  bool mFilling = false;
};

}  // namespace

// Blocks until the dialog is closed, while the main loop's timers go on running. True means OK;
// after Apply and then Cancel it is still false.
bool RunPreferencesDialog(GtkWindow* parent, PreferencesModel& model) {
  Dialog dialog(parent, model);
  return dialog.Run();
}

}  // namespace qrvn::app
