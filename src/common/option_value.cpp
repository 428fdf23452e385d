/*
 * Matches arguments by plain string comparison; the caller steps its own index through argv, and
 * option_value moves it only when the value is the next argument.
 */
#include "common/option_value.h"

#include <cstring>

OptionMatch option_value(int argc, char** argv, int* i, const char* name, std::string* value)
{
    const char* arg = argv[*i];
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0)
        return OPTION_OTHER;
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return OPTION_VALUE;
    }
    // A longer name that merely begins with this one, such as "--output" against "--out", is a
    // different option.
    if (arg[n] != '\0')
        return OPTION_OTHER;
    if (*i + 1 >= argc)
        return OPTION_MISSING_VALUE;
    *value = argv[++*i];
    return OPTION_VALUE;
}

HelpRequest help_request(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return ASKS_HELP;
        if (std::strcmp(argv[i], "--version") == 0)
            return ASKS_VERSION;
    }
    return NO_HELP;
}
