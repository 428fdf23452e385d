// The command line as a user meets it: the banner, the usage text, every
// parse rule and its message, and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Compared character by character at the start of the error output. It is a plain pointer, so the
// tests wrap it in std::string before adding to it.
const char* const BANNER =
    "quorvel v0.1-cvs\n"
    "Latest version available from https://quorvel.org/\n"
    "\n"
    "Source code and issues: https://quorvel.org/source\n"
    "Licensed under the MIT License; provided without warranty.\n"
    "\n";

// Running without arguments is a request for help, not an error: the status is 0. The text still
// goes to the error stream, and standard output stays empty.
TEST(CommandLine, NoArgumentsPrintsBannerAndUsage)
{
    RunResult r = run_quorvel({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(BANNER) +
                         "USAGE: quorvel -pp NNN -o OUTPUT_DIRECTORY -g files ... [-g files ... ]\n"
                         "\nYou may specify up to 9 groups of tracks using the -g option.\n"
                         "-pp NNN specifies the number of the first sector of the AUDIO_PP.IFO file in the "
                         "output of mkisofs\n"
                         "\nSupported audio types: .wav .flac .aiff .aifc .caf .w64 .au .m4a (ALAC) .wv .ape .tta .tak\n"
                         ".oga/.mka (FLAC, PCM, TrueHD) .dts (DTS-HD Master Audio), recognised by their content;\n"
                         "a cue sheet (.cue) or a folder stands for its tracks\n\n");
}

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // the one ERR line, without its newline
    // When true, "Try quorvel --help" must be the last line; when false, the output must end with
    // the error line.
    bool usage = false;  // a fault in the arguments themselves: the line points to --help
};

// Every case fails while parsing: nothing but the banner and one ERR line,
// no usage text, exit status 1, and no directory is created.
TEST(CommandLine, ParseErrors)
{
    // None of the .wav files named below is ever written. An attempt to open one would bring a
    // different message, so the expected errors also show that parsing comes before any file
    // access.
    TempDir dir;
    const std::string out = dir.file("out");
    // One file more than a group takes: 99 are allowed, and the message names the last track that
    // fits.
    std::vector<std::string> hundred = {"-o", out, "-g"};
    for (int i = 0; i < 100; ++i)
        hundred.push_back(dir.file("t" + std::to_string(i) + ".wav"));
    std::vector<std::string> ten_groups = {"-o", out};
    for (int g = 0; g < 10; ++g) {
        ten_groups.push_back("-g");
        ten_groups.push_back(dir.file("t.wav"));
    }
    // The first eight groups get a file, the ninth gets none, and a tenth -g follows it directly.
    // The expected message is the one for an empty group, so that check has to come before the
    // limit of nine groups.
    std::vector<std::string> nine_then_empty = {"-o", out};
    for (int g = 0; g < 9; ++g) {
        nine_then_empty.push_back("-g");
        if (g < 8)
            nine_then_empty.push_back(dir.file("t.wav"));
    }
    nine_then_empty.push_back("-g");

    // Some cases depend on how values are taken. -o accepts whatever comes next, so in "-o -g
    // a.wav" the directory is "-g" and a.wav stands before any group. An option left without its
    // value at the end shows up as a missing output directory. For -pp, 2147483648 is the first
    // number above the limit, and signs, blanks and trailing letters are refused rather than
    // skipped.
    const ParseCase cases[] = {
        {"upper case", {"-O", out}, "ERR: Unknown option -O", true},
        {"attached value", {"-o" + out}, "ERR: Unknown option -o" + out, true},
        {"double dash", {"--g"}, "ERR: Unknown option --g", true},
        {"lone dash", {"-o", out, "-g", "-"}, "ERR: Unknown option -", true},
        {"file before -g", {"-o", out, "a.wav"}, "ERR: Error parsing command-line parameters", true},
        {"-o swallows -g", {"-o", "-g", "a.wav"}, "ERR: Error parsing command-line parameters", true},
        {"-g -g", {"-o", out, "-g", "a.wav", "-g", "-g", "b.wav"}, "ERR: Can not create empty group (-g -g)", true},
        {"last group empty", {"-o", out, "-g", "a.wav", "-g"}, "ERR: Can not create empty group (-g -g)", true},
        {"lone -g", {"-g"}, "ERR: Can not create empty group (-g -g)", true},
        {"100 files", hundred, "ERR: Too many input files specified - group 1, track 99", true},
        {"ten groups", ten_groups, "ERR: DVD-Audio only supports up to 9 groups", true},
        {"ninth group empty", nine_then_empty, "ERR: Can not create empty group (-g -g)", true},
        {"no -o", {"-g", "a.wav"}, "ERR: No output directory specified", true},
        {"-o last", {"-o"}, "ERR: No output directory specified", true},
        {"-o empty", {"-o", ""}, "ERR: No output directory specified", true},
        {"-pp last, no -o", {"-pp"}, "ERR: No output directory specified", true},
        {"-pp letters", {"-pp", "abc", "-o", out}, "ERR: -pp takes a sector number from 0 to 2147483647, not \"abc\"", true},
        {"-pp negative", {"-pp", "-5", "-o", out}, "ERR: -pp takes a sector number from 0 to 2147483647, not \"-5\"", true},
        {"-pp trailing", {"-pp", "12x", "-o", out}, "ERR: -pp takes a sector number from 0 to 2147483647, not \"12x\"", true},
        {"-pp blank", {"-pp", " 42", "-o", out}, "ERR: -pp takes a sector number from 0 to 2147483647, not \" 42\"", true},
        {"-pp 2^31", {"-pp", "2147483648", "-o", out}, "ERR: -pp takes a sector number from 0 to 2147483647, not \"2147483648\"", true},
        {"-pp empty", {"-pp", "", "-o", out}, "ERR: -pp takes a sector number from 0 to 2147483647, not \"\"", true},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run_quorvel(c.args);
        EXPECT_EQ(r.status, 1);
        // Equality over the whole error output: a second error, a warning or the usage text would
        // fail the case.
        EXPECT_EQ(r.err, std::string(BANNER) + c.error + "\n" + (c.usage ? "Try quorvel --help\n" : ""));
        // All cases share this path, so a directory created by one of them would fail the later
        // ones as well; the first failure in the list is the one to look at.
        EXPECT_FALSE(file_exists(out));
    }
}

// Checks both sides of the limit: 511 characters work, 512 do not.
TEST(CommandLine, OutputDirectoryOf512CharactersIsRefused)
{
    // A path of 511 characters, made of existing directories of short names
    // and a last component that does not exist yet.
    TempDir dir;
    std::string parent = dir.path;
    // Each step adds 51 characters and the loop ends at 451 or more, so from a shorter start the
    // parent has at most 501. That leaves room for a slash and a last name of 9 to 59 characters.
    // A parent of 460, for instance, takes 50: 460 + 1 + 50 = 511.
    while (parent.size() < 511 - 60) {
        parent += "/" + std::string(50, 'd');
        // Creates one level per step, since mkdir does not make missing parents.
        mkdir(parent.c_str(), 0777);
    }
    const std::string fits = parent + "/" + std::string(511 - parent.size() - 1, 'o');
    ASSERT_EQ(fits.size(), 511u);

    // The refused run must come first. The check that the 511-character path does not exist shows
    // that the long name was not simply cut to fit, and the next run creates that very path.
    RunResult r = run_quorvel({"-o", fits + "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: ").size(), 1u) << r.err;
    EXPECT_FALSE(file_exists(fits + "x"));
    EXPECT_FALSE(file_exists(fits));

    r = run_quorvel({"-o", fits});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(fits + "/AUDIO_TS"));
}

TEST(CommandLine, StartSectorIsAPlainDecimalNumber)
{
    // "0042" must give 42: a leading zero does not switch to octal, where it would be 34. 0 and
    // 2147483647 are the two ends of the accepted range.
    struct {
        const char* value;
        const char* info;
    } const cases[] = {
        {"300", "INFO: Using starting sector of 300"},
        {"0", "INFO: Using starting sector of 0"},
        {"0042", "INFO: Using starting sector of 42"},
        {"2147483647", "INFO: Using starting sector of 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A new directory for each value, so no run meets the output of the one before.
        TempDir dir;
        RunResult r = run_quorvel({"-pp", c.value, "-o", dir.file("out")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.err, "INFO: Using"), std::vector<std::string>{c.info});
    }

    // Each -pp prints its line; without -pp nothing is printed.
    TempDir dir;
    RunResult r = run_quorvel({"-pp", "1", "-o", dir.file("out"), "-pp", "2"});
    EXPECT_EQ(lines_starting(r.err, "INFO: Using").size(), 2u);
    r = run_quorvel({"-o", dir.file("out2")});
    EXPECT_TRUE(lines_starting(r.err, "INFO: Using").empty());
}

// Leaving out -g is allowed and gives a disc with both directories and no tracks. Of several -o
// options the last one counts, and the earlier directory is not even created.
TEST(CommandLine, RunWithoutGroupsWritesAnEmptyDisc)
{
    TempDir dir;
    const std::string first = dir.file("first"), second = dir.file("second");
    RunResult r = run_quorvel({"-o", first, "-o", second});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(first));
    EXPECT_TRUE(file_exists(second + "/AUDIO_TS"));
    EXPECT_TRUE(file_exists(second + "/VIDEO_TS"));
    // The table headings are printed even without a track, followed directly by a total of 0
    // bytes.
    EXPECT_NE(r.err.find("DVD Layout:\n\nGroup  Track    Rate Bits  Ch       Length  Filename\n\n"
                         "Size of raw PCM data: 0 bytes (0MB)\n\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\nGroup  Track    First Sect   Last Sect  First PTS   PTS length\n\n"),
              std::string::npos);

    // A second run into the same directory warns and goes on.
    r = run_quorvel({"-o", second});
    EXPECT_EQ(r.status, 0);
    // The list must hold exactly this line, so the directories inside the existing disc may not
    // add warnings of their own.
    EXPECT_EQ(lines_starting(r.err, "WARNING: "),
              std::vector<std::string>{"WARNING: Could not create directory " + second +
                                       " - does it already exist?"});
}

}  // namespace

// The conventions of all three tools: "--opt=value" beside "--opt value",
// "--" before names that begin with '-', "-h" for the help text, a usage
// error named and pointed to --help before any work, and the exit status
// (quorvel: 1 for every error; quorvel-verify and quorvel-image: 2 for bad
// usage).
TEST(CommandLine, ConventionsOfTheThreeTools)
{
    // The cases run in table order in one directory and share its files. Names such as o2 and o4
    // can be used again because the runs that name them are refused before they write.
    TempDir dir;
    write_file(dir.file("a.wav"), make_wav(16, 2, 48000, test_signal(4800, 2, 16, 1)));
    write_file(dir.file("-a.wav"), make_wav(16, 2, 48000, test_signal(4800, 2, 16, 2)));
    // Makes the disc that the quorvel-verify and quorvel-image cases read. With the directory in
    // front, the argument does not begin with '-', so no "--" is needed here; the cases pass the
    // bare name "-set" and do need it.
    ASSERT_EQ(run_quorvel({"-o", dir.file("-set"), "-g", dir.file("a.wav")}).status, 0);
    // Serves twice: as an existing source for the --label case and as an image path that has to be
    // refused.
    std::filesystem::create_directory(dir.file("a-directory"));
    const bool genisoimage = have_tool("genisoimage");
    const struct {
        const char* what;
        const char* tool;
        // After "--" everything is a name, even what looks like an option. So "-- -set --extract"
        // counts as two directories, and "-- -h" is a file given before any -g. Without "--", -set
        // itself is the unknown option.
        std::vector<std::string> args;  // run in dir
        int status;
        // Written without the "ERR: " prefix, which the checks below add.
        std::string err;  // the ERR line, followed by "Try <tool> --help"; empty: no ERR line
        std::string out;  // a text the standard output holds
    } cases[] = {
        {"--jobs=N", "quorvel", {"--jobs=3", "-o", "o1", "-g", "a.wav"}, 0, "", ""},
        {"--jobs last", "quorvel", {"-o", "o2", "-g", "a.wav", "--jobs"}, 1, "--jobs needs a value", ""},
        {"--jobs= empty", "quorvel", {"--jobs=", "-o", "o2", "-g", "a.wav"}, 1,
         "--jobs takes a number of threads from 1 to 256, not \"\"", ""},
        {"--tv=pal", "quorvel", {"--video-zone", "--tv=pal", "-o", "o3", "-g", "a.wav"}, 0, "", ""},
        {"--tv=secam", "quorvel", {"--video-zone", "--tv=secam", "-o", "o4", "-g", "a.wav"}, 1,
         "--tv takes ntsc or pal, not \"secam\"", ""},
        {"--cover last", "quorvel", {"--video-zone", "-o", "o4", "-g", "a.wav", "--cover"}, 1,
         "--cover needs a value", ""},
        {"--tv without --video-zone", "quorvel", {"--tv", "pal", "-o", "o4", "-g", "a.wav"}, 1,
         "--tv and --cover belong to --video-zone", ""},
        {"-- before a file named -a.wav", "quorvel", {"-o", "o5", "-g", "a.wav", "--", "-a.wav"}, 0, "", ""},
        {"-h", "quorvel", {"-h"}, 0, "", "  --cover IMAGE"},
        {"--help lists the video zone", "quorvel", {"--help"}, 0, "", "  --tv ntsc|pal"},
        {"-h after -- is a file", "quorvel", {"-o", "o6", "--", "-h"}, 1, "Error parsing command-line parameters", ""},
        {"verify -- -set", "quorvel-verify", {"--", "-set"}, 0, "", "checks passed, 0 failed"},
        {"verify --extract=DIR", "quorvel-verify", {"--extract=x", "--", "-set"}, 0, "", "checks passed"},
        {"verify --extract last", "quorvel-verify", {"--", "-set", "--extract"}, 2, "more than one directory given (-set, --extract)", ""},
        {"verify --extract with no value", "quorvel-verify", {"-set", "--extract"}, 2, "Unknown option -set", ""},
        {"verify --extract=", "quorvel-verify", {"--extract=", "--", "-set"}, 2, "--extract needs an output directory", ""},
        {"verify -h", "quorvel-verify", {"-h"}, 0, "", "  -h, --help"},
        {"image --label last", "quorvel-image", {"--", "-set", "x.iso", "--label"}, 2, "unexpected argument --label", ""},
        {"image --label without a value", "quorvel-image", {"a-directory", "x.iso", "--label"}, 2, "--label needs a value", ""},
        {"image --label=too long", "quorvel-image", {"--label=" + std::string(33, 'A'), "--", "-set", "x.iso"}, 2,
         "The label must be 1 to 32 printable ASCII characters: \"" + std::string(33, 'A') + "\"", ""},
        {"image into a directory", "quorvel-image", {"--", "-set", "a-directory"}, 2,
         "The image a-directory is a directory: give the path of the image file to write", ""},
        {"image -h", "quorvel-image", {"-h"}, 0, "", "\n-h, --help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // env -C changes into the directory before it starts the tool. Relative names therefore
        // reach the tool exactly as written, with their leading '-', and its output lands in the
        // temporary directory.
        std::vector<std::string> args = {"-C", dir.path, std::string(QUORVEL_BINARY_DIR) + "/" + c.tool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program("env", args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(lines_starting(r.err, "ERR: "), c.err.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{"ERR: " + c.err});
        // The line check above does not show what comes next. This one demands that the hint
        // follows its error directly and names the tool that was run, not always quorvel.
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find("ERR: " + c.err + "\nTry " + c.tool + " --help\n"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    // Effects of the cases above, checked once they have all run: --extract=x wrote the first
    // track, no refused quorvel-image run left an x.iso, and the run with -a.wav after "--" made a
    // disc.
    EXPECT_TRUE(file_exists(dir.file("x/g1_t01.wav")));
    EXPECT_FALSE(file_exists(dir.file("x.iso")));
    EXPECT_TRUE(file_exists(dir.file("o5/AUDIO_TS/ATS_01_0.IFO")));
    // Writing an image is tried only where genisoimage is installed. The quorvel-image cases in
    // the table end in a usage error or the help text and run everywhere. Here both the source and
    // the image have names that begin with '-'.
    if (genisoimage) {
        const RunResult r = run_program("env", {"-C", dir.path, std::string(QUORVEL_BINARY_DIR) + "/quorvel-image",
                                                "--label=DASHED", "--", "-set", "-set.iso"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(file_exists(dir.file("-set.iso")));
    }
}
