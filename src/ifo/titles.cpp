// placeholder: implementation in progress
#include "ifo/titles.h"

void check_disc_limits(const TrackTable*) {}
