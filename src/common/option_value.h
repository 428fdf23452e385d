// The command-line conventions the three tools share: a long option's value
// as "--name value" or "--name=value", "--" for the end of the options, and
// "-h" as "--help".
#pragma once

#include <string>

enum OptionMatch {
    OPTION_OTHER,          // argv[*i] is not this option
    OPTION_VALUE,          // taken, with its value
    OPTION_MISSING_VALUE,  // the option, last on the line with no value
};

// When argv[*i] is `name` or `name=VALUE`: its value into `value` (from the
// next argument, moving *i past it, or from after the '=').
OptionMatch option_value(int argc, char** argv, int* i, const char* name, std::string* value);

enum HelpRequest { NO_HELP, ASKS_HELP, ASKS_VERSION };

// "--help" or "-h", or "--version", before a "--" that ends the options;
// the first one found.
HelpRequest help_request(int argc, char** argv);
