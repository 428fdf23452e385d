// placeholder: implementation in progress
#include "audio/probe.h"

#include "common/messages.h"

void probe_track(TrackInfo* track)
{
    fatal("Reading %s is not built yet\n", track->filename);
}
