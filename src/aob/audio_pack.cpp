// placeholder: implementation in progress
#include "aob/audio_pack.h"
