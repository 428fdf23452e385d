// placeholder: implementation in progress
#include "ifo/amg_ifo.h"

int write_amg_ifo(const std::string&, const TrackInfo*, const int32_t*, int, const int32_t*) { return 0; }
