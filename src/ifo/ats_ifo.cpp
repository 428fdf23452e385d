// placeholder: implementation in progress
#include "ifo/ats_ifo.h"

int write_ats_ifo(const std::string&, int, const TrackInfo*, int, int32_t*) { return 0; }
