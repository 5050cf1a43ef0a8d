#include "engine/engine_entry.h"
