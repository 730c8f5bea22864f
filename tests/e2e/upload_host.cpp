/*
 * upload_host - a native host application for the end-to-end tests and the
 * demo: links libTarvex.so and makes one upload.
 *   upload_host FILE SIZE COUNT
 * Prints "result=<code>" last; exits 0 whenever the call returned.
 */
#include <cstdio>

#include "include/tarvex.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: upload_host FILE SIZE COUNT\n");
        return 2;
    }
    int32_t result = kyUploadData(argv[1], argv[2], argv[3]);
    std::printf("result=%d\n", static_cast<int>(result));
    return 0;
}
