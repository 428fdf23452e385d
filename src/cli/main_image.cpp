/*
 * Passes the command line to quorvel_image_run, whose result becomes the exit status.
 */
#include "cli/image.h"

int main(int argc, char** argv)
{
    return quorvel_image_run(argc, argv);
}
