#ifndef KOVRENA_TESTS_SUPPORT_REDE_ISOLADA_H
#define KOVRENA_TESTS_SUPPORT_REDE_ISOLADA_H

// Runs a test body on a thread of its own inside a network namespace of its
// own, for traffic that would otherwise leave the machine (broadcast,
// multicast through the default route). The namespace holds loopback and one
// TAP interface, "kvr0" (10.77.0.1/24), that carries the default route: what
// is sent out of it reaches the TAP's descriptor, never a wire. Sockets the
// body opens, and threads it starts, belong to that namespace; the rest of
// the process stays where it was. No fork: a child of a threaded test
// process could wait forever on a lock another thread held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace rede_isolada {

const char* const INTERFACE = "kvr0";
const char* const ENDERECO = "10.77.0.1";

inline bool ligaInterface(int s, const char* nome) {
    ifreq r{};
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", nome);
    if (ioctl(s, SIOCGIFFLAGS, &r) != 0) return false;
    r.ifr_flags |= IFF_UP | IFF_RUNNING;
    return ioctl(s, SIOCSIFFLAGS, &r) == 0;
}

inline bool defineEndereco(int s, const char* nome, unsigned long pedido, const char* endereco) {
    ifreq r{};
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", nome);
    sockaddr_in* a = (sockaddr_in*)&r.ifr_addr;
    a->sin_family = AF_INET;
    inet_pton(AF_INET, endereco, &a->sin_addr);
    return ioctl(s, pedido, &r) == 0;
}

// On the calling thread: the namespace, loopback up, the TAP with its
// address and the default route. The TAP's descriptor, -1 on failure.
inline int preparaNamespace() {
    if (unshare(CLONE_NEWNET) != 0) return -1;
    int tap = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tap < 0) return -1;
    ifreq r{};
    r.ifr_flags = IFF_TAP | IFF_NO_PI;
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", INTERFACE);
    if (ioctl(tap, TUNSETIFF, &r) != 0) return -1;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    bool ok = ligaInterface(s, "lo") && defineEndereco(s, INTERFACE, SIOCSIFADDR, ENDERECO) &&
              defineEndereco(s, INTERFACE, SIOCSIFNETMASK, "255.255.255.0") && ligaInterface(s, INTERFACE);
    if (ok) {
        rtentry rota{};
        sockaddr_in* d = (sockaddr_in*)&rota.rt_dst;
        d->sin_family = AF_INET;
        sockaddr_in* m = (sockaddr_in*)&rota.rt_genmask;
        m->sin_family = AF_INET;
        rota.rt_flags = RTF_UP;
        char nome[IFNAMSIZ];
        snprintf(nome, sizeof nome, "%s", INTERFACE);
        rota.rt_dev = nome;
        ok = ioctl(s, SIOCADDRT, &rota) == 0;
    }
    close(s);
    return ok ? tap : -1;
}

// The body's failures ("" when none); "<sem namespace>" when no namespace
// could be made here (the caller skips).
inline std::string roda(const std::function<std::string(int tap)>& corpo) {
    std::string falhas;
    std::thread t([&] {
        int tap = preparaNamespace();
        falhas = tap < 0 ? "<sem namespace>" : corpo(tap);
        if (tap >= 0) close(tap);
    });
    t.join();
    return falhas;
}

}  // namespace rede_isolada

// Runs the body in the namespace; its failures fail the test. Skipped where
// no namespace can be made: the traffic never goes out instead.
#define EM_REDE_ISOLADA(...)                                                        \
    do {                                                                            \
        std::string falhas_ = rede_isolada::roda(__VA_ARGS__);                         \
        if (falhas_ == "<sem namespace>") GTEST_SKIP() << "sem namespace de rede";  \
        EXPECT_EQ(falhas_, "");                                                     \
    } while (0)

#endif
