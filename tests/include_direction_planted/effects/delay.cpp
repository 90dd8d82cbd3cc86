// An effect that takes a framework header by angle brackets.
#include <kit/thread_tags.h>
#include <cmath>
