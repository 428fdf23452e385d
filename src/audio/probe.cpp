// placeholder: implementation in progress
#include "audio/probe.h"
