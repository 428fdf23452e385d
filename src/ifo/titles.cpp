/*
 * Splits each group's tracks into titles and ends the run through fatal when a group or the disc
 * exceeds what the navigation files can hold. divide_titles builds the titles and format list of
 * one group, and the checks work on that result. check_navigation_limits adds the groups up for
 * the disc limits, and check_disc_limits calls it first, then tests title lengths.
 */
#include "ifo/titles.h"

#include "common/messages.h"
#include "ifo/ifo_layout.h"

// The caller's array needs a free slot for a new format. divide_titles has one slot per possible
// track, so more than 8 formats can be collected and left to check_group_limits to refuse.
int find_or_add_format(const AudioFormat& format, AudioFormat* formats, int* format_count)
{
    for (int f = 0; f < *format_count; ++f) {
        if (formats[f] == format)
            return f;
    }
    formats[*format_count] = format;
    return (*format_count)++;
}

// Formats A A B A give three titles of 2, 1 and 1 tracks and the list A, B; the last title refers
// to index 0 again. An empty group gives no titles.
void divide_titles(const TrackInfo* tracks, int ntracks, GroupTitles* out)
{
    out->ntitles = 0;
    out->format_count = 0;
    int t = 0;
    while (t < ntracks) {
        Title& title = out->titles[out->ntitles++];
        title.first = t;
        title.count = 1;
        title.format = find_or_add_format(audio_format_of(tracks[t]), out->formats, &out->format_count);
        // Summed in 64 bits, so a total beyond 32 bits survives for check_disc_limits to see.
        title.length = static_cast<uint64_t>(tracks[t].ptslength);
        // A title runs on while each track has the format of the one before.
        while (t + title.count < ntracks && same_format(tracks[t + title.count - 1], tracks[t + title.count])) {
            title.length += static_cast<uint64_t>(tracks[t + title.count].ptslength);
            ++title.count;
        }
        t += title.count;
    }
}

// Two titles with five tracks in all need 8 + 48 + 160 = 216 bytes.
int ats_title_table_bytes(const GroupTitles* titles, int ntracks)
{
    using namespace ats_layout;
    constexpr int per_title = TITLE_POINTER_SIZE + TITLE_HEAD_SIZE;
    constexpr int per_track = TRACK_ENTRY_SIZE + SECTOR_ENTRY_SIZE;
    static_assert(TT_POINTERS == 8 && per_title == 24 && per_track == 32, "the limit message names 8, 24 and 32");
    return int{TT_POINTERS} + per_title * titles->ntitles + per_track * ntracks;
}

void check_group_limits(int group, const GroupTitles* titles, int ntracks)
{
    if (titles->format_count > MAX_FORMATS_PER_GROUP)
        fatal("Too many audio formats in group %d: %d distinct formats, a title set holds at most %d\n", group,
              titles->format_count, MAX_FORMATS_PER_GROUP);
    // With 99 tracks, 38 titles still fit in 4096 bytes (8 + 912 + 3168 = 4088), but 39 do not.
    const int bytes = ats_title_table_bytes(titles, ntracks);
    if (bytes > ATS_TITLE_TABLE_BYTES)
        fatal("Too many titles in group %d: %d titles of %d tracks need %d bytes of title table "
              "(8 + 24 x titles + 32 x tracks), a title set holds at most %d\n",
              group, titles->ntitles, ntracks, bytes, ATS_TITLE_TABLE_BYTES);
}

void check_navigation_limits(const TrackInfo* tracks, const int32_t* ntracks, int ngroups)
{
    int disc_titles = 0;
    int disc_tracks = 0;
    int titles_passed_in = 0;  // group (1-based) in which a disc limit is first passed
    int tracks_passed_in = 0;
    GroupTitles titles;
    for (int g = 0; g < ngroups; ++g) {
        divide_titles(&tracks[MAX_TRACKS * g], ntracks[g], &titles);
        check_group_limits(g + 1, &titles, ntracks[g]);
        disc_titles += titles.ntitles;
        disc_tracks += ntracks[g];
        // Only the first group to pass the limit is kept; 0 means none, as groups count from 1.
        // Adding goes on, so the message gives the full total.
        if (disc_titles > MAX_DISC_TITLES && titles_passed_in == 0)
            titles_passed_in = g + 1;
        if (disc_tracks > MAX_DISC_TRACKS && tracks_passed_in == 0)
            tracks_passed_in = g + 1;
    }
    if (titles_passed_in)
        fatal("Too many titles on the disc: %d titles (the limit is passed in group %d), AUDIO_TS.IFO holds at "
              "most %d\n",
              disc_titles, titles_passed_in, MAX_DISC_TITLES);
    if (tracks_passed_in)
        fatal("Too many tracks on the disc: %d tracks (the limit is passed in group %d), AUDIO_PP.IFO holds at "
              "most %d\n",
              disc_tracks, tracks_passed_in, MAX_DISC_TRACKS);
}

void check_disc_limits(const TrackTable* table)
{
    check_navigation_limits(table->tracks, table->ntracks, table->ngroups);
    // A title's length is stored as 32 bits of 90 kHz ticks.
    GroupTitles titles;
    // The titles are divided again because check_navigation_limits keeps none of them.
    for (int g = 0; g < table->ngroups; ++g) {
        divide_titles(group_tracks(table, g), table->ntracks[g], &titles);
        for (int t = 0; t < titles.ntitles; ++t)
            if (titles.titles[t].length > UINT32_MAX)
                fatal("Title %d of group %d is too long: its tracks last %llu 90 kHz ticks, a title at most %llu "
                      "(13 h 15 min 21 s)\n",
                      t + 1, g + 1, static_cast<unsigned long long>(titles.titles[t].length),
                      static_cast<unsigned long long>(UINT32_MAX));
    }
}
