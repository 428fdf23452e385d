// Group members that stand for several tracks: a folder (its audio files in
// album order, or its one cue sheet), a cue sheet (its tracks, cut from its
// FILEs), and a FLAC file with an embedded cue sheet. Each is replaced in
// the group, in place, by the tracks it stands for.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "common/track_table.h"

// Probes member t of group g of the table, first replacing it by its tracks
// when it stands for several; returns how many tracks it became, all of them
// probed. A folder's cover picture (cover, folder or front .jpg/.png) is
// stored in `cover` when that is empty (null: no cover is wanted). Ends the run with an "ERR: " line
// as probe_track does.
int probe_member(TrackTable* table, int g, int t, std::string* cover);

// Refuses a file named in a group both by itself and through a cue sheet
// that cuts it into tracks (as `-g rip/*` names them): its audio would be
// there twice.
void check_named_twice(const TrackTable* table);

// Where the names of the files a member stands for are kept: the tracks'
// filename fields point into it.
using Names = std::deque<std::string>;

// The tracks `member` stands for, probed (the member itself, probed in
// place, when it stands for one file).
std::vector<TrackInfo> member_tracks(Names* names, TrackInfo* member, std::string* cover);
