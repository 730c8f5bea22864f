/*
 * read_lease.h - whether this process can take a read lease on a file, as
 * the data file read does natively: the file's owner or CAP_LEASE, on a
 * file system with leases. Tests of what the lease decides skip without.
 */
#ifndef TESTS_SUPPORT_READ_LEASE_H
#define TESTS_SUPPORT_READ_LEASE_H

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace ky::support {

inline bool ReadLeaseCanBeHad(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool had = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return had;
}

}  // namespace ky::support

#endif
