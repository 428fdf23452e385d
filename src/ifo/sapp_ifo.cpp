// placeholder: implementation in progress
#include "ifo/sapp_ifo.h"

int write_sapp_ifo(const std::string&, const TrackInfo*, const int32_t*, int, const int32_t*, int32_t) { return 0; }
