// placeholder: implementation in progress
#include "audio/track_reader.h"
