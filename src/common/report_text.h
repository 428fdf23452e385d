// Quantities as the tools print them in their reports.
#pragma once

#include <cstdint>
#include <string>

// A 90 kHz count as h:mm:ss.hh (hundredths cut, not rounded).
std::string playing_time_text(int64_t ticks);
// Bytes as GB of 10^9 bytes with two decimals, cut: "4.21 GB".
std::string gigabytes_text(int64_t bytes);
