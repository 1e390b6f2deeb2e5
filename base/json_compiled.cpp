// The one copy of the JSON parser and writer instantiations declared in base/json_compiled.h.
#include "base/json_compiled.h"

TARVOK_JSON_INSTANCES(template)
