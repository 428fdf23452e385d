// Argument vectors (the input split at NUL bytes) through the command-line
// parser and the limit checks, with the track table's invariants checked
// after every accepted command line. No file is touched.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "common/messages.h"
#include "ifo/titles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    set_messages_quiet(true);
    // Word 0 takes the place of the program name, which is why the name search below starts at 1.
    std::vector<std::string> words{"quorvel"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // Only a last word without its NUL is still pending here: "a\0\0b" gives "a", an empty word
    // and "b", while "a\0" gives just "a".
    if (!word.empty())
        words.push_back(word);
    std::vector<char*> argv;
    // These pointers go into the strings of words, so words must not change from here on.
    for (auto& w : words)
        argv.push_back(w.data());
    // Ends the vector as main's argv ends; the count passed below leaves it out.
    argv.push_back(nullptr);

    auto table = std::make_unique<TrackTable>();
    auto run = std::make_unique<RunValues>();
    try {
        parse_command_line(static_cast<int>(words.size()), argv.data(), table.get(), run.get());
    } catch (const RunAborted&) {
        return 0;
    }
    if ((run->output_dir.empty() && !run->dryrun) || run->output_dir.size() > MAX_OUTPUT_DIR_LENGTH)
        __builtin_trap();
    if (table->ngroups < 0 || table->ngroups > MAX_GROUPS)
        __builtin_trap();
    if (run->video.tv != "ntsc" && run->video.tv != "pal")
        __builtin_trap();
    size_t files = 0;
    for (int g = 0; g < table->ngroups; ++g) {
        if (table->ntracks[g] < 1 || table->ntracks[g] > MAX_TRACKS)
            __builtin_trap();
        for (int t = 0; t < table->ntracks[g]; ++t) {
            const char* name = group_tracks(table.get(), g)[t].filename;
            // A name that begins with '-' comes after a "--".
            bool found = false, after_dashes = false;
            // This compares addresses, not text: a filename must be the argv pointer itself, so
            // equal words stay distinct. As found is set first, a "--" counts only when it stands
            // before the matching word.
            for (size_t i = 1; i < words.size() && !found; ++i) {
                found = name == argv[i];
                after_dashes = after_dashes || (!found && words[i] == "--");
            }
            if (!found || (name[0] == '-' && !after_dashes))
                __builtin_trap();
            ++files;
        }
    }
    // Word 0 is never a file, so three words allow at most two.
    if (files >= words.size())
        __builtin_trap();
    return 0;
}
