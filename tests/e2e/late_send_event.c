/* Preloaded into a program under test (LD_PRELOAD): every X SendEvent
 * request on the program's second X connection reaches the server 20 ms
 * late, as a busy server would take it in, while the program goes on at
 * once. SDL 2 sends its wake-up message to the window over that
 * connection; a program that destroys the window right after one has gone
 * out then meets BadWindow, and this makes that happen every time instead
 * of now and then. Later requests on that connection wait for the late one,
 * so that the server still takes them in order.
 *
 * With LATE_SEND_EVENT_LOG set, each delayed request appends a line to
 * that file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

enum { kSendEvent = 25, kDelayMicroseconds = 20000 };

static int xConnections = 0, requestFd = -1;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t sent = PTHREAD_COND_INITIALIZER;
static int late = 0; /* requests held back and not sent yet */

struct late {
    int fd;
    size_t count;
    unsigned char *bytes;
};

static ssize_t realWritev(int fd, const struct iovec *iov, int count) {
    static ssize_t (*real)(int, const struct iovec *, int);
    if (!real) real = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
    return real(fd, iov, count);
}

int connect(int fd, const struct sockaddr *address, socklen_t length) {
    static int (*real)(int, const struct sockaddr *, socklen_t);
    if (!real) real = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "connect");
    int result = real(fd, address, length);
    if (result == 0 && address->sa_family == AF_UNIX) {
        const struct sockaddr_un *u = (const struct sockaddr_un *)address;
        const char *path = u->sun_path[0] ? u->sun_path : u->sun_path + 1; /* abstract names start with NUL */
        if (strstr(path, ".X11-unix/") && ++xConnections == 2) requestFd = fd;
    }
    return result;
}

static void *sendLater(void *p) {
    struct late *l = p;
    usleep(kDelayMicroseconds);
    struct iovec v = {l->bytes, l->count};
    realWritev(l->fd, &v, 1);
    pthread_mutex_lock(&lock);
    --late;
    pthread_cond_broadcast(&sent);
    pthread_mutex_unlock(&lock);
    const char *log = getenv("LATE_SEND_EVENT_LOG");
    if (log) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t n = write(fd, "SendEvent sent late\n", 20);
            (void)n;
            close(fd);
        }
    }
    free(l->bytes);
    free(l);
    return NULL;
}

ssize_t writev(int fd, const struct iovec *iov, int count) {
    if (fd != requestFd) return realWritev(fd, iov, count);
    if (count < 1 || iov[0].iov_len < 4 || ((const unsigned char *)iov[0].iov_base)[0] != kSendEvent) {
        pthread_mutex_lock(&lock);
        while (late > 0) pthread_cond_wait(&sent, &lock);
        pthread_mutex_unlock(&lock);
        return realWritev(fd, iov, count);
    }
    size_t total = 0, at = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    struct late *l = malloc(sizeof *l);
    l->fd = fd;
    l->count = total;
    l->bytes = malloc(total);
    for (int i = 0; i < count; ++i) {
        memcpy(l->bytes + at, iov[i].iov_base, iov[i].iov_len);
        at += iov[i].iov_len;
    }
    pthread_mutex_lock(&lock);
    ++late;
    pthread_mutex_unlock(&lock);
    pthread_t thread;
    pthread_create(&thread, NULL, sendLater, l);
    pthread_detach(thread);
    return (ssize_t)total;
}
