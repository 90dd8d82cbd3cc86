#pragma once
// The Preferences dialog: a thin GTK view over PreferencesModel. Every
// choice goes to the model, then every control shows the model's lists again.
#include <gtk/gtk.h>

#include "app/preferences_model.h"

namespace qrvn::app {

// Runs the dialog modally over parent; true when it ended with OK.
bool RunPreferencesDialog(GtkWindow* parent, PreferencesModel& model);

}  // namespace qrvn::app
