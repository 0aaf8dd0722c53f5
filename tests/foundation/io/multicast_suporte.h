#ifndef KOVRENA_TESTS_FOUNDATION_IO_MULTICAST_SUPORTE_H
#define KOVRENA_TESTS_FOUNDATION_IO_MULTICAST_SUPORTE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// Sends one datagram to the SSDP group at the port, delivered to this host
// only: loop-back on, time-to-live 0 (nothing leaves the machine).
inline bool enviaMulticast(int porta, const std::string& s, const char* grupo = "239.255.255.250") {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    unsigned char loop = 1, ttl = 0;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)porta);
    inet_pton(AF_INET, grupo, &a.sin_addr);
    bool ok = sendto(fd, s.data(), s.size(), 0, (sockaddr*)&a, sizeof a) == (ssize_t)s.size();
    close(fd);
    return ok;
}

// Sends one datagram to 127.0.0.1 at the port.
inline bool enviaLoopbackUDP(int porta, const std::string& s) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = sendto(fd, s.data(), s.size(), 0, (sockaddr*)&a, sizeof a) == (ssize_t)s.size();
    close(fd);
    return ok;
}

#endif
