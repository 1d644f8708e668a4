/* Faults of system calls for tests, loaded into a child process with LD_PRELOAD.
 *
 * Each faulty call is set by environment variables named after it (NAME is READDIR, ...):
 *   TB_FAULT_<NAME>_PATH   the call fails only on objects whose path holds this text (required)
 *   TB_FAULT_<NAME>_AFTER  calls that succeed on one object before the first failure (default 0)
 *   TB_FAULT_<NAME>_ERRNO  the error number of the failure (default EIO)
 * Once failing, an object keeps failing. An object's path is the one the kernel names for its
 * descriptor (/proc/self/fd), so it is absolute and free of links.
 *
 * READDIR: readdir and readdir64 return NULL with the error after AFTER entries of a listing
 * ("." and ".." count). The count belongs to the open listing and ends with closedir.
 *
 * Another call gets a NAME of its own and an interposer built from fault_of(), fd_matches() and
 * count_call(), counted per descriptor or per object as that call's failure needs. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct fault {
    const char* path;
    long after;
    int error;
};

/* The fault configured for NAME; false when there is none. */
static int fault_of(const char* name, struct fault* f)
{
    char key[64];
    snprintf(key, sizeof key, "TB_FAULT_%s_PATH", name);
    f->path = getenv(key);
    if (!f->path || !*f->path)
        return 0;
    snprintf(key, sizeof key, "TB_FAULT_%s_AFTER", name);
    const char* after = getenv(key);
    f->after = after ? strtol(after, NULL, 10) : 0;
    snprintf(key, sizeof key, "TB_FAULT_%s_ERRNO", name);
    const char* error = getenv(key);
    f->error = error ? (int)strtol(error, NULL, 10) : EIO;
    return 1;
}

/* Whether the object of descriptor `fd` is one the fault is for. */
static int fd_matches(int fd, const struct fault* f)
{
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = 0;
    return strstr(path, f->path) != NULL;
}

/* Calls counted per object (a listing, a descriptor), in a small table. */
#define SLOTS 256
static struct {
    const void* key;
    long calls;
} counts[SLOTS];
static pthread_mutex_t counts_lock = PTHREAD_MUTEX_INITIALIZER;

/* Counts one call on `key`; true when it is to fail. */
static int count_call(const void* key, const struct fault* f)
{
    int fail = 0;
    pthread_mutex_lock(&counts_lock);
    int slot = -1;
    for (int i = 0; i < SLOTS; ++i) {
        if (counts[i].key == key) {
            slot = i;
            break;
        }
        if (slot < 0 && counts[i].key == NULL)
            slot = i;
    }
    if (slot >= 0) {
        counts[slot].key = key;
        if (counts[slot].calls >= f->after)
            fail = 1;
        else
            ++counts[slot].calls;
    }
    pthread_mutex_unlock(&counts_lock);
    return fail;
}

static void forget(const void* key)
{
    pthread_mutex_lock(&counts_lock);
    for (int i = 0; i < SLOTS; ++i)
        if (counts[i].key == key)
            counts[i].key = NULL, counts[i].calls = 0;
    pthread_mutex_unlock(&counts_lock);
}

static int listing_fails(DIR* dir)
{
    struct fault f;
    if (!dir || !fault_of("READDIR", &f) || !fd_matches(dirfd(dir), &f))
        return 0;
    if (!count_call(dir, &f))
        return 0;
    errno = f.error;
    return 1;
}

struct dirent* readdir(DIR* dir)
{
    static struct dirent* (*real)(DIR*);
    if (!real)
        real = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
    if (listing_fails(dir))
        return NULL;
    return real(dir);
}

struct dirent64* readdir64(DIR* dir)
{
    static struct dirent64* (*real)(DIR*);
    if (!real)
        real = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
    if (listing_fails(dir))
        return NULL;
    return real(dir);
}

int closedir(DIR* dir)
{
    static int (*real)(DIR*);
    if (!real)
        real = (int (*)(DIR*))dlsym(RTLD_NEXT, "closedir");
    forget(dir);
    return real(dir);
}
