/*
 * Maps an API name to a choice regardless of case: "JACK" gives kJack, an empty name kDefault.
 */
#include "app/app_midi_backend.h"

#include <cctype>
#include <string>

namespace qrvn::app {

MidiApiChoice ParseMidiApi(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "alsa") return MidiApiChoice::kAlsa;
  if (lower == "jack") return MidiApiChoice::kJack;
  return MidiApiChoice::kDefault;
}

}  // namespace qrvn::app
