/* Between the libc replacements (Interpose.c) and the emulated devices (V4l2Emu.cpp). */
#ifndef V4L2EMU_HOOKS_H
#define V4L2EMU_HOOKS_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Emulated devices and descriptors that exist; while 0 every call goes straight on, without a
 * look at the emulator (the sanitizer runtimes call some of these before they are ready to see
 * instrumented code). Changed with __atomic builtins only. */
extern int v4l2emu_active_count;
/* Opens path when it is an emulated node: 1 with *result the descriptor or -1 (errno set), 0 when not ours. */
int v4l2emu_open(int dirfd, const char* path, int flags, int* result);
/* 1 when fd is an open emulated device. */
int v4l2emu_owns(int fd);
/* The ioctl on an emulated descriptor; viaSyscall: it came through syscall(SYS_ioctl). */
int v4l2emu_ioctl(int fd, unsigned long request, void* arg, int viaSyscall);
/* Closes an emulated descriptor. */
int v4l2emu_close(int fd);
/* Maps a buffer of an emulated descriptor. */
void* v4l2emu_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
/* Notes that a mapping ends (any mapping; only the emulator's are counted). */
void v4l2emu_unmapped(void* addr, size_t length);
/* read() on an emulated descriptor. */
ssize_t v4l2emu_read(int fd, void* buffer, size_t count);
/* poll() over descriptors of which at least one is emulated. */
int v4l2emu_poll(struct pollfd* fds, nfds_t count, int timeout);

/* The libc functions themselves, for the emulator's own use. */
int v4l2emu_real_poll(struct pollfd* fds, nfds_t count, int timeout);
ssize_t v4l2emu_real_read(int fd, void* buffer, size_t count);
int v4l2emu_real_close(int fd);
void* v4l2emu_real_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);

#ifdef __cplusplus
}
#endif

#endif
