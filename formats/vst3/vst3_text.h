#pragma once
// Texts between the host and the plug-in: VST3 passes UTF-16 strings of at
// most 128 code units, the plug-in keeps UTF-8.
#include <string>

#include "formats/vst3/abi/vst3_base.h"

namespace qrvn::vst3 {

// UTF-8 to a terminated UTF-16 String128 (code points above the BMP become
// U+FFFD; a host shows these texts only).
void ToString128(String128 dest, const std::string& text);

// A host's text to UTF-8 (BMP only; at most 127 characters).
std::string FromTChar(const TChar* text);

}  // namespace qrvn::vst3
