/*
 * Formats counts using integer division alone.
 */
#include "common/report_text.h"

#include <cstdio>

std::string playing_time_text(int64_t ticks)
{
    // 900 ticks make one hundredth: 8,100,000 ticks give 9000, printed as 0:01:30.00.
    const long long hundredths = ticks / 900;
    char text[48];  // any 64-bit count fits
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", hundredths / 360000, hundredths / 6000 % 60,
                  hundredths / 100 % 60, hundredths % 100);
    return text;
}

std::string gigabytes_text(int64_t bytes)
{
    char text[48];
    // For 4,219,999,999 bytes the remainder 219,999,999 / 10,000,000 gives 21, hence 4.21 GB.
    std::snprintf(text, sizeof text, "%lld.%02lld GB", static_cast<long long>(bytes / 1000000000),
                  static_cast<long long>(bytes % 1000000000 / 10000000));
    return text;
}
