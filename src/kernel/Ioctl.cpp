/*
 * Repeats an interrupted ioctl, so EINTR never reaches the caller as failure.
 */
#include "Ioctl.h"

#include <sys/ioctl.h>

#include <cerrno>

int ioctlRetrying(int fd, unsigned long request, void* arg) {
    int rc;
    do {
        rc = ::ioctl(fd, request, arg);
    } while (rc == -1 && errno == EINTR);
    return rc;
}
