/*
 * pipe_server_host.exe - holds a named pipe open for a test and never
 * writes to it, so a client's read would wait for ever.
 *
 *   pipe_server_host.exe NAME SECONDS
 *
 * Creates \\.\pipe\NAME with a few instances, prints "ready" and waits
 * SECONDS before it ends.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    char path[MAX_PATH];
    int i;
    if (argc != 3) {
        fprintf(stderr, "usage: pipe_server_host.exe NAME SECONDS\n");
        return 2;
    }
    snprintf(path, sizeof path, "\\\\.\\pipe\\%s", argv[1]);
    for (i = 0; i < 4; ++i) {
        HANDLE pipe = CreateNamedPipeA(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4,
                                       4096, 4096, 0, NULL);
        if (pipe == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "pipe_server_host: CreateNamedPipe(%s) failed: error %lu\n", path,
                    GetLastError());
            return 1;
        }
    }
    printf("ready %s\n", path);
    fflush(stdout);
    Sleep((DWORD)atoi(argv[2]) * 1000);
    return 0;
}
