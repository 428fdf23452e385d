/*
 * Passes the command line to verify_main, whose result becomes the exit status.
 */
#include "cli/verify.h"

int main(int argc, char** argv)
{
    return verify_main(argc, argv);
}
