// placeholder: implementation in progress
#include "ifo/amg_ifo.h"
