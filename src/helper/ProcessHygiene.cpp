#include "ProcessHygiene.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zkhelper {

bool ProcessHygiene::apply(std::string *why)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd) {
                if (why)
                    *why = "cannot open the standard descriptors";
                return false;
            }
        }
    }
    close_range(3, ~0U, 0);

    // Nothing the caller set may hold the helper up or cut it short: no
    // blocked signals, no file size limit (a write cut short by SIGXFSZ
    // would leave a file half written), no core dumps.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (geteuid() == 0) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &unlimited);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    umask(077);
    signal(SIGPIPE, SIG_IGN);

    if (geteuid() == 0 && (getuid() != 0 || getgid() != 0 || getegid() != 0)) {
        if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
            if (why)
                *why = std::string("cannot take root rights: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace zkhelper
