// placeholder: implementation in progress
#include "ifo/ats_ifo.h"
