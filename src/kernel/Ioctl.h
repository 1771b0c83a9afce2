#pragma once
// Device requests to the kernel (ioctl), for every caller of Video4Linux and
// the like.

// ioctl(2), asked again while a signal interrupts it: 0 or the driver's
// answer, or -1 with errno set.
int ioctlRetrying(int fd, unsigned long request, void* arg);
