#ifndef KOVRENA_TESTS_SUPPORT_REDE_ISOLADA_H
#define KOVRENA_TESTS_SUPPORT_REDE_ISOLADA_H

// Runs a test body in a child process inside a network namespace of its own,
// for traffic that would otherwise leave the machine (broadcast, multicast
// through the default route). The namespace holds loopback and one TAP
// interface, "kvr0" (10.77.0.1/24), that carries the default route: what is
// sent out of it reaches the TAP's descriptor, never a wire.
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
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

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

// In the child: the namespace, loopback up, the TAP with its address and the
// default route. The TAP's descriptor, -1 on failure.
inline int preparaNamespace() {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return -1;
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

// The body's failures ("" when none) as the child reported them; nullopt-like
// "<sem namespace>" when no namespace could be made here (the caller skips),
// or "<filho: ...>" when the child did not end normally.
inline std::string roda(const std::function<std::string(int tap)>& corpo) {
    int canal[2];
    if (pipe2(canal, O_CLOEXEC) != 0) return "<filho: pipe>";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return "<filho: fork>";
    if (pid == 0) {
        close(canal[0]);
        int tap = preparaNamespace();
        std::string falhas = tap < 0 ? "<sem namespace>" : corpo(tap);
        size_t feito = 0;
        while (feito < falhas.size()) {
            ssize_t n = write(canal[1], falhas.data() + feito, falhas.size() - feito);
            if (n <= 0) break;
            feito += (size_t)n;
        }
        _exit(0);
    }
    close(canal[1]);
    std::string r;
    char b[4096];
    ssize_t n;
    while ((n = read(canal[0], b, sizeof b)) > 0) r.append(b, (size_t)n);
    close(canal[0]);
    int estado = 0;
    if (waitpid(pid, &estado, 0) != pid || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
        return "<filho: estado " + std::to_string(estado) + "> " + r;
    return r;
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
