#ifndef KOVRENA_TESTS_SUPPORT_LOOPBACK_H
#define KOVRENA_TESTS_SUPPORT_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>

// A bare loopback listener on a free port, closed with the object.
struct EscutaLoopback {
    int fd = -1;
    int porta = 0;
    EscutaLoopback() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr*)&a, &len);
        porta = ntohs(a.sin_port);
    }
    // The next connection, or -1 when none comes within ms.
    int aceita(int ms = 3000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~EscutaLoopback() { close(fd); }
    EscutaLoopback(const EscutaLoopback&) = delete;
    EscutaLoopback& operator=(const EscutaLoopback&) = delete;
};

// A blocking connection to 127.0.0.1:porta, -1 when refused.
inline int conectaLoopback(int porta) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

#endif
