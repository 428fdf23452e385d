/*
 * Defines the shared flac_error_messages flag, 0 until a run sets it.
 */
#include "cli/track_table.h"

int flac_error_messages = 0;
