#include "impressora_simulada.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace standin {

namespace {

int64_t agoraMS() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool terminaCom(const std::vector<unsigned char>& v, std::initializer_list<unsigned char> s) {
    if (v.size() < s.size()) return false;
    return std::equal(s.begin(), s.end(), v.end() - (long)s.size());
}

}  // namespace

std::map<int, int> ImpressoraSimulada::statusDleDoEstado(Estado e) {
    // Fixed bits of every answer: bit 1 and bit 4 set, bits 0 and 7 clear.
    switch (e) {
    case SEM_PAPEL:   // off line; stopped for paper end; near end and end sensed
        return {{1, 0x1A}, {2, 0x32}, {3, 0x12}, {4, 0x7E}};
    case TAMPA_ABERTA:   // off line; cover open
        return {{1, 0x1A}, {2, 0x16}, {3, 0x12}, {4, 0x12}};
    case COM_ERRO:   // off line; an error occurred; autocutter error
        return {{1, 0x1A}, {2, 0x52}, {3, 0x1A}, {4, 0x12}};
    case PRONTA:
    default: return {{1, 0x12}, {2, 0x12}, {3, 0x12}, {4, 0x12}};
    }
}

std::vector<unsigned char> ImpressoraSimulada::pacoteStatusAutomatico(Estado e) {
    std::vector<unsigned char> p = {0x10, 0x00, 0x00, 0x00};
    if (e != PRONTA) p[0] |= 0x08;   // off line
    if (e == TAMPA_ABERTA) p[0] |= 0x20;
    if (e == COM_ERRO) p[1] |= 0x08;   // autocutter error
    if (e == SEM_PAPEL) p[2] |= 0x0F;   // near end and end
    return p;
}

void ImpressoraSimulada::enviaAutomatico(const std::vector<int>& destinos, const Roteiro& ro) {
    if (ro.statusAutomaticoMS <= 0) return;
    const int64_t agora = agoraMS();
    const std::vector<unsigned char> p =
        ro.bytesAutomaticos.empty() ? pacoteStatusAutomatico(ro.estadoAutomatico) : ro.bytesAutomaticos;
    for (int fd : destinos) {
        auto u = ultimoAutomatico.find(fd);
        if (u != ultimoAutomatico.end() && agora - u->second < ro.statusAutomaticoMS) continue;
        ultimoAutomatico[fd] = agora;
        // Never blocks the loop: a peer that does not read loses packets.
        if (transporte == TCP) (void)!send(fd, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        else (void)!write(fd, p.data(), p.size());
    }
}

ImpressoraSimulada::ImpressoraSimulada(Transporte t) : ImpressoraSimulada(t, Roteiro()) {}

ImpressoraSimulada::ImpressoraSimulada(Transporte t, const Roteiro& r) : roteiro(r), transporte(t) {
    if (t == TCP) {
        abreEscuta();
    } else {
        mestre = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(mestre);
        unlockpt(mestre);
        caminhoPty = ptsname(mestre);
        // Held open so the master never sees a hang-up between jobs; raw, so
        // answers are not echoed back.
        escravo = open(caminhoPty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios tt;
        tcgetattr(escravo, &tt);
        cfmakeraw(&tt);
        tcsetattr(escravo, TCSANOW, &tt);
    }
    thread = std::thread([this] { laco(); });
}

ImpressoraSimulada::~ImpressoraSimulada() {
    parar = true;
    thread.join();
    if (escuta >= 0) close(escuta);
    if (escravo >= 0) close(escravo);
    if (mestre >= 0) close(mestre);
}

void ImpressoraSimulada::abreEscuta() {
    if (!portaTcp) {
        // The port is learnt first and then bound by number: a listener bound
        // to port 0 gives its port back when it is shut down (desliga), and
        // the port must stay this printer's while it is off.
        int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(t, (sockaddr*)&a, sizeof a) == 0 && getsockname(t, (sockaddr*)&a, &len) == 0)
            portaTcp = ntohs(a.sin_port);
        close(t);
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int um = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    if (roteiroAtual().leituraMaxima >= 0) {
        // Inherited by the accepted connections: a reader that stops holds
        // only a few kilobytes, so the sender's writes block soon.
        int pequeno = 4096;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)portaTcp);
    // Between learning the port and binding it, or reopened after a close,
    // the port may briefly be another process's (a client's ephemeral port
    // under a loaded parallel run): wait for it to be free.
    for (int tentativa = 0; bind(s, (sockaddr*)&a, sizeof a) != 0 && portaTcp && errno == EADDRINUSE && tentativa < 500;
         tentativa++)
        usleep(10000);
    listen(s, 8);
    socklen_t len = sizeof a;
    // Reopened on the port it had: only the first opening learns it.
    if (!portaTcp) {
        getsockname(s, (sockaddr*)&a, &len);
        portaTcp = ntohs(a.sin_port);
    }
    std::lock_guard<std::mutex> l(trava);
    escuta = s;
}

void ImpressoraSimulada::religa() {
    if (transporte != TCP) return;
    // The loop's thread owns the listener: it swaps it and says so.
    std::unique_lock<std::mutex> l(trava);
    reabrir = true;
    mudou.wait(l, [this] { return !reabrir; });
}

std::string ImpressoraSimulada::configuracao() const {
    if (transporte == TCP) return "SERVIDOR:127.0.0.1," + std::to_string(portaTcp);
    return "PORTA:" + caminhoPty + "|BAUD:115200,n,8,1";
}

void ImpressoraSimulada::desliga() {
    std::lock_guard<std::mutex> l(trava);
    if (escuta >= 0) shutdown(escuta, SHUT_RDWR);
}

std::vector<unsigned char> ImpressoraSimulada::recebido() {
    std::lock_guard<std::mutex> l(trava);
    return bytes;
}

size_t ImpressoraSimulada::totalRecebido() {
    std::lock_guard<std::mutex> l(trava);
    return bytes.size();
}

void ImpressoraSimulada::limpa() {
    std::lock_guard<std::mutex> l(trava);
    bytes.clear();
}

bool ImpressoraSimulada::aguardaBytes(size_t n, int ms) {
    std::unique_lock<std::mutex> l(trava);
    return mudou.wait_for(l, std::chrono::milliseconds(ms), [&] { return bytes.size() >= n; });
}

void ImpressoraSimulada::aguardaSilencio(int quietoMS, int ms) {
    int64_t inicio = agoraMS(), fim = inicio + ms;
    while (agoraMS() < fim) {
        {
            // Bytes already on their way count as not yet quiet.
            std::lock_guard<std::mutex> l(trava);
            if (agoraMS() - std::max(ultimoByteMS, inicio) >= quietoMS) return;
        }
        usleep(5000);
    }
}

void ImpressoraSimulada::defineRoteiro(const Roteiro& r) {
    std::lock_guard<std::mutex> l(trava);
    roteiro = r;
}

ImpressoraSimulada::Roteiro ImpressoraSimulada::roteiroAtual() {
    std::lock_guard<std::mutex> l(trava);
    return roteiro;
}

void ImpressoraSimulada::responde(int fd, const std::vector<unsigned char>& r, const Roteiro& ro) {
    if (ro.modo == SILENCIOSA || r.empty()) return;
    if (ro.modo == ATRASADA && ro.atrasoMS > 0) usleep((useconds_t)ro.atrasoMS * 1000);
    std::vector<unsigned char> saida = r;
    if (ro.modo == LIXO) saida.assign(r.size(), 0xFF);
    size_t k = 0;
    while (k < saida.size()) {
        // A client that already left must not end the test with SIGPIPE.
        ssize_t n = transporte == TCP ? send(fd, saida.data() + k, saida.size() - k, MSG_NOSIGNAL)
                                      : write(fd, saida.data() + k, saida.size() - k);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return;
        }
        k += (size_t)n;
    }
}

void ImpressoraSimulada::trata(int fd, const unsigned char* dados, size_t n) {
    Roteiro ro = roteiroAtual();
    std::vector<unsigned char>& cauda = caudas[fd];
    for (size_t i = 0; i < n; i++) {
        cauda.push_back(dados[i]);
        if (cauda.size() > 16) cauda.erase(cauda.begin());
        std::vector<unsigned char> r;
        auto texto = [&](const std::string& s, bool nul) {
            r.assign(s.begin(), s.end());
            if (nul) r.push_back(0);
        };
        if (terminaCom(cauda, {0x1D, 0x49, 0x43})) {
            if (ro.respostaModeloBruta.empty()) texto(ro.modelo, true);
            else texto(ro.respostaModeloBruta, false);
        }
        else if (terminaCom(cauda, {0x1D, 0x49, 0x41})) texto(ro.firmware, true);
        else if (cauda.size() >= 3 && cauda[cauda.size() - 3] == 0x10 && cauda[cauda.size() - 2] == 0x04) {
            auto s = ro.statusDle.find(cauda.back());
            if (s != ro.statusDle.end() && s->second >= 0) r = {(unsigned char)s->second};
        } else if (terminaCom(cauda, {0x1D, 0x05})) {
            if (ro.respostaGsEnq >= 0) r = {(unsigned char)ro.respostaGsEnq};
        } else if (terminaCom(cauda, {0x05})) {
            if (ro.respostaEnq >= 0) r = {(unsigned char)ro.respostaEnq};
        } else if (terminaCom(cauda, {0x1D, 0x72, 0x01})) {
            if (ro.respostaGsR >= 0) r = {(unsigned char)ro.respostaGsR};
        } else if (terminaCom(cauda, {0x1D, 0xF9, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00})) {
            r = {(unsigned char)ro.modoBematech};
        } else if (terminaCom(cauda, {0x1D, 0xF9, 0x20, 0x30})) {
            ro.modoBematech = 0;
            std::lock_guard<std::mutex> l(trava);
            roteiro.modoBematech = 0;
        } else if (terminaCom(cauda, {0x1D, 0xF9, 0x20, 0x31})) {
            ro.modoBematech = 1;
            std::lock_guard<std::mutex> l(trava);
            roteiro.modoBematech = 1;
        } else if (terminaCom(cauda, {0x1B, 0xC3})) {
            texto(ro.modeloDaruma, false);
        } else if (terminaCom(cauda, {0x1B, 0xC7})) {
            texto(ro.firmwareDaruma, false);
        } else if (terminaCom(cauda, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x10, 0x01})) {
            texto(ro.relatorioInterface, false);
        }
        if (!r.empty()) responde(fd, r, ro);
    }
}

void ImpressoraSimulada::laco() {
    // Each job or query of a driver opens its own connection; one may still
    // hold unread bytes when the next arrives, so every one is read to its end.
    std::vector<int> clientes;
    unsigned char buf[65536];
    while (!parar) {
        bool troca;
        {
            std::lock_guard<std::mutex> l(trava);
            troca = reabrir;
        }
        if (troca) {
            // Back on the port it kept; a fresh one only if it cannot listen again.
            if (escuta < 0 || !escutaParada || listen(escuta, 8) != 0) {
                if (escuta >= 0) close(escuta);
                abreEscuta();
            }
            escutaParada = false;
            {
                std::lock_guard<std::mutex> l(trava);
                reabrir = false;
            }
            mudou.notify_all();
        }
        {
            Roteiro ro = roteiroAtual();
            if (transporte == TCP) enviaAutomatico(clientes, ro);
            else enviaAutomatico({mestre}, ro);
        }
        std::vector<pollfd> p;
        if (transporte == TCP) {
            if (escuta >= 0 && !escutaParada) p.push_back({escuta, POLLIN, 0});
            for (int c : clientes) p.push_back({c, POLLIN, 0});
        } else {
            p.push_back({mestre, POLLIN, 0});
        }
        const int automatico = roteiroAtual().statusAutomaticoMS;
        int r = poll(p.data(), (nfds_t)p.size(), automatico > 0 && automatico < 20 ? automatico : 20);
        if (r <= 0) continue;
        for (const pollfd& e : p) {
            if (!(e.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (transporte == TCP && e.fd == escuta) {
                int c = accept4(escuta, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0 && errno == EINVAL) {
                    // Shut down (desliga): out of the poll, so it does not
                    // spin, but still holding its port.
                    escutaParada = true;
                    continue;
                }
                if (c < 0) continue;
                clientes.push_back(c);
                caudas[c].clear();
                ultimoAutomatico.erase(c);
                nConexoes++;
                continue;
            }
            size_t quer = sizeof buf;
            Roteiro ro = roteiroAtual();
            if (transporte == TCP && ro.modo == REINICIA) {
                // Closed with the bytes unread and no lingering: a reset.
                struct linger aborta = {1, 0};
                setsockopt(e.fd, SOL_SOCKET, SO_LINGER, &aborta, sizeof aborta);
                close(e.fd);
                clientes.erase(std::find(clientes.begin(), clientes.end(), e.fd));
                caudas.erase(e.fd);
                continue;
            }
            long maximo = ro.leituraMaxima;
            if (maximo >= 0) {
                size_t ja = totalRecebido();
                if (ja >= (size_t)maximo) {   // jammed: the bytes stay in the socket
                    usleep(2000);
                    continue;
                }
                if ((size_t)maximo - ja < quer) quer = (size_t)maximo - ja;
            }
            if (ro.fechaApos >= 0 && !fechouNoMeio) {
                size_t ja = totalRecebido();
                if (ja < (size_t)ro.fechaApos && (size_t)ro.fechaApos - ja < quer) quer = (size_t)ro.fechaApos - ja;
            }
            if (ro.bytesPorSegundo > 0) {
                int64_t agora = ro.relogioMS ? ro.relogioMS() : agoraMS();
                if (ultimaLeituraLenta < 0) ultimaLeituraLenta = agora;
                int64_t credito = (agora - ultimaLeituraLenta) * ro.bytesPorSegundo / 1000;
                if (credito < 1) {
                    usleep(1000);
                    continue;
                }
                // At most a second's worth after a long quiet.
                if (credito > ro.bytesPorSegundo) credito = ro.bytesPorSegundo;
                if ((size_t)credito < quer) quer = (size_t)credito;
                ultimaLeituraLenta = agora;
            }
            ssize_t n = read(e.fd, buf, quer);
            if (n <= 0) {
                if (transporte == TCP) {
                    close(e.fd);
                    clientes.erase(std::find(clientes.begin(), clientes.end(), e.fd));
                    caudas.erase(e.fd);
                    ultimoAutomatico.erase(e.fd);
                }
                continue;
            }
            {
                std::lock_guard<std::mutex> l(trava);
                bytes.insert(bytes.end(), buf, buf + n);
                ultimoByteMS = agoraMS();
            }
            mudou.notify_all();
            trata(e.fd, buf, (size_t)n);
            if (transporte == TCP && ro.fechaApos >= 0 && !fechouNoMeio && totalRecebido() >= (size_t)ro.fechaApos) {
                // Dropped mid-receipt: what is still unread makes it a reset.
                fechouNoMeio = true;
                struct linger aborta = {1, 0};
                setsockopt(e.fd, SOL_SOCKET, SO_LINGER, &aborta, sizeof aborta);
                close(e.fd);
                clientes.erase(std::find(clientes.begin(), clientes.end(), e.fd));
                caudas.erase(e.fd);
            }
        }
    }
    for (int c : clientes) close(c);
}

}  // namespace standin
