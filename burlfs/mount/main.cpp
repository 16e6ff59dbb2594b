/*
 * Dispatches -u command lines to unmounting, all others to mounting.
 */
#include "mount/startup.h"
#include "mount/unmounting.h"

int main(int argc, char **argv)
{
    if (is_unmount_command(argc, argv))
        return unmount_main(argc, argv);
    return burlfs_main(argc, argv);
}
