/* Preloaded into a player for the A/V offset benchmark: the file named by
 * SDL_DISKAUDIOFILE is made unbuffered when it is opened, so SDL's "disk"
 * audio driver hands each device period to the kernel with one write() at
 * the moment it plays it, instead of in 4096-byte stdio blocks. Every other
 * file is opened untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef FILE* (*OpenFn)(const char*, const char*);

static FILE* Unbuffer(FILE* file, const char* path)
{
    const char* disk = getenv("SDL_DISKAUDIOFILE");
    if (file && path && disk && strcmp(path, disk) == 0)
        setvbuf(file, NULL, _IONBF, 0);
    return file;
}

FILE* fopen(const char* path, const char* mode)
{
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "fopen");
    return Unbuffer(real ? real(path, mode) : NULL, path);
}

FILE* fopen64(const char* path, const char* mode)
{
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "fopen64");
    return Unbuffer(real ? real(path, mode) : NULL, path);
}
