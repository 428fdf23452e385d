// quorvel-image: masters a finished file set into a disc image and makes the
// absolute sectors of AUDIO_PP.IFO true for it.
//
//   quorvel-image DIR IMAGE.iso [--label NAME] [--genisoimage PROGRAM]
//
// Checks that DIR holds the complete file set its navigation files name,
// runs genisoimage (Debian package genisoimage; found on PATH unless
// --genisoimage names the program) with a sort file that puts the files of
// AUDIO_TS in disc order, reads the placement of every file back from the
// image's ISO 9660 and UDF directories, moves AUDIO_PP.IFO's absolute
// sectors (in the image and in DIR) when the file did not land where its
// records assume, and verifies the whole layout.
#pragma once

// Returns the exit status: 0 when the layout matches, 1 after an "ERR: "
// line, 2 for a bad command line.
int quorvel_image_run(int argc, char** argv);
