// The library reaching up into the editor.
#include "editor/protocol/msg_tags.h"
#include "library/file_helpers.h"
