/*
 * Passes the command line to quorvel_run, whose result becomes the process exit status.
 */
#include "cli/run.h"

int main(int argc, char** argv)
{
    return quorvel_run(argc, argv);
}
