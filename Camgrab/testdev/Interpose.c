/* The libc calls a V4L2 program makes, replaced for the whole test process. Defined in the
 * test program itself, they come before every shared library in symbol lookup (also before
 * the sanitizer runtimes, whose own wrappers are what RTLD_NEXT then finds), so libcamgrab and
 * libv4lconvert reach them too. Every call that is not about an emulated device goes on to
 * the next definition unchanged. This file is built without sanitizer instrumentation: the
 * sanitizer runtimes call mmap, open and read while they start, before instrumented code may run. */
#define _GNU_SOURCE
#include "Hooks.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

int v4l2emu_active_count;

static int v4l2emu_active(void) { return __atomic_load_n(&v4l2emu_active_count, __ATOMIC_ACQUIRE) > 0; }

/* The next definition of name, looked up once. */
static void* Next(void** slot, const char* name)
{
    void* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (f == NULL) {
        f = dlsym(RTLD_NEXT, name);
        if (f == NULL)
            abort(); /* a libc without it: nothing sensible can follow */
        __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    return f;
}
#define NEXT(name, type)                        \
    static void* name##_slot;                   \
    __typeof__(type) real = (type)Next(&name##_slot, #name)

/* open's third argument exists only when the flags create a file. */
static mode_t ModeArgument(int flags, va_list ap)
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        return (mode_t)va_arg(ap, int);
    return 0;
}

int open(const char* path, int flags, ...)
{
    NEXT(open, int (*)(const char*, int, ...));
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    int fd;
    if (v4l2emu_active() && v4l2emu_open(AT_FDCWD, path, flags, &fd))
        return fd;
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    NEXT(open64, int (*)(const char*, int, ...));
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    int fd;
    if (v4l2emu_active() && v4l2emu_open(AT_FDCWD, path, flags, &fd))
        return fd;
    return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    NEXT(openat, int (*)(int, const char*, int, ...));
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    int fd;
    if (v4l2emu_active() && v4l2emu_open(dirfd, path, flags, &fd))
        return fd;
    return real(dirfd, path, flags, mode);
}

int close(int fd)
{
    if (v4l2emu_active() && v4l2emu_owns(fd))
        return v4l2emu_close(fd);
    return v4l2emu_real_close(fd);
}

int v4l2emu_real_close(int fd)
{
    NEXT(close, int (*)(int));
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    NEXT(ioctl, int (*)(int, unsigned long, ...));
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (v4l2emu_active() && v4l2emu_owns(fd))
        return v4l2emu_ioctl(fd, request, arg, 0);
    return real(fd, request, arg);
}

/* libv4lconvert's default device operations call syscall(SYS_ioctl, ...) directly. Every
 * system call passes at most six word-sized arguments, so forwarding six is always right. */
long syscall(long number, ...)
{
    NEXT(syscall, long (*)(long, ...));
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_ioctl && v4l2emu_active() && v4l2emu_owns((int)a[0]))
        return v4l2emu_ioctl((int)a[0], (unsigned long)a[1], (void*)a[2], 1);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (fd >= 0 && v4l2emu_active() && v4l2emu_owns(fd))
        return v4l2emu_mmap(addr, length, prot, flags, fd, offset);
    return v4l2emu_real_mmap(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return mmap(addr, length, prot, flags, fd, offset);
}

void* v4l2emu_real_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    NEXT(mmap, void* (*)(void*, size_t, int, int, int, off_t));
    return real(addr, length, prot, flags, fd, offset);
}

int munmap(void* addr, size_t length)
{
    NEXT(munmap, int (*)(void*, size_t));
    if (v4l2emu_active())
        v4l2emu_unmapped(addr, length);
    return real(addr, length);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    if (v4l2emu_active() && v4l2emu_owns(fd))
        return v4l2emu_read(fd, buffer, count);
    return v4l2emu_real_read(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t bufferSize)
{
    if (count > bufferSize)
        abort();
    return read(fd, buffer, count);
}

ssize_t v4l2emu_real_read(int fd, void* buffer, size_t count)
{
    NEXT(read, ssize_t (*)(int, void*, size_t));
    return real(fd, buffer, count);
}

static int AnyEmulated(const struct pollfd* fds, nfds_t count)
{
    if (!v4l2emu_active())
        return 0;
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd >= 0 && v4l2emu_owns(fds[i].fd))
            return 1;
    return 0;
}

/* glibc declares poll's descriptors write-only (they are read too), so reading them here looks
 * like a read of uninitialised memory to the compiler. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    if (AnyEmulated(fds, count))
        return v4l2emu_poll(fds, count, timeout);
    return v4l2emu_real_poll(fds, count, timeout);
}
#pragma GCC diagnostic pop

int __poll_chk(struct pollfd* fds, nfds_t count, int timeout, size_t fdsSize)
{
    if (fdsSize / sizeof *fds < count)
        abort();
    return poll(fds, count, timeout);
}

int v4l2emu_real_poll(struct pollfd* fds, nfds_t count, int timeout)
{
    NEXT(poll, int (*)(struct pollfd*, nfds_t, int));
    return real(fds, count, timeout);
}

/* select over an emulated device becomes a poll. */
int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, struct timeval* timeout)
{
    NEXT(select, int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*));
    int emulated = 0;
    if (v4l2emu_active())
        for (int fd = 0; fd < nfds && fd < FD_SETSIZE && !emulated; ++fd)
            if (((readSet && FD_ISSET(fd, readSet)) || (writeSet && FD_ISSET(fd, writeSet)) ||
                 (exceptSet && FD_ISSET(fd, exceptSet))) &&
                v4l2emu_owns(fd))
                emulated = 1;
    if (!emulated)
        return real(nfds, readSet, writeSet, exceptSet, timeout);

    struct pollfd fds[FD_SETSIZE];
    nfds_t count = 0;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
        short events = 0;
        if (readSet && FD_ISSET(fd, readSet))
            events |= POLLIN;
        if (writeSet && FD_ISSET(fd, writeSet))
            events |= POLLOUT;
        if (exceptSet && FD_ISSET(fd, exceptSet))
            events |= POLLPRI;
        if (events != 0) {
            fds[count].fd = fd;
            fds[count].events = events;
            fds[count].revents = 0;
            ++count;
        }
    }
    const int ms = timeout == NULL ? -1 : (int)(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
    const int r = v4l2emu_poll(fds, count, ms);
    if (r < 0)
        return r;
    if (readSet)
        FD_ZERO(readSet);
    if (writeSet)
        FD_ZERO(writeSet);
    if (exceptSet)
        FD_ZERO(exceptSet);
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        const short e = fds[i].revents;
        /* An error makes a descriptor readable for select, as the kernel has it. */
        if (readSet && (fds[i].events & POLLIN) && (e & (POLLIN | POLLERR | POLLHUP))) {
            FD_SET(fds[i].fd, readSet);
            ++ready;
        }
        if (writeSet && (fds[i].events & POLLOUT) && (e & (POLLOUT | POLLERR))) {
            FD_SET(fds[i].fd, writeSet);
            ++ready;
        }
        if (exceptSet && (fds[i].events & POLLPRI) && (e & POLLPRI)) {
            FD_SET(fds[i].fd, exceptSet);
            ++ready;
        }
    }
    if (r == 0 && timeout != NULL) {
        timeout->tv_sec = 0;
        timeout->tv_usec = 0;
    }
    return ready;
}
