// Command port: ping round trip on loopback, and the client transport's
// throughput against a bare send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "foundation/io/driver_io_tcp_cliente.h"
#include "service/servidor_generico.h"

namespace {

// Measures a command server and a client transport over real loopback connections. The ping
// benchmarks run a ServidorGenerico whose callback answers with a fixed text; the throughput ones
// push the same 1 MiB block into a Sorvedouro, once by bare send and once through
// DriverIOTCPClient. conecta gives a connected socket that the caller must close, or -1 when the
// connection fails. A sink serves one connection and its destructor waits for that to end, so the
// client side must be closed first.
int conecta(int porta) {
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

// The reply is static, so its bytes stay valid after the callback returns. The -1 leaves out the
// terminating NUL.
int pingResponde(void* c, size_t) {
    ConexaoCliente* cc = (ConexaoCliente*)c;
    static unsigned char resposta[] = "<codigo>PING! </codigo>";
    cc->servidor->envia(cc->conexao, resposta, sizeof resposta - 1);
    return 0;
}

// User plus system time of the whole process, so the caller's own thread is counted with the
// server's.
double cpuSegundos() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

static void BM_PingIdaEVolta(benchmark::State& st) {
    ServidorGenerico s(0, 10, pingResponde);
    s.inicia();
    // Asked after the start, because no fixed port is chosen here.
    int porta = s.portaEscuta();
    const char pedido[] = "<ping/>";
    for (auto _ : st) {
        int fd = conecta(porta);
        send(fd, pedido, sizeof pedido, MSG_NOSIGNAL);   // with the NUL
        char b[256];
        // Reads until the server closes the connection, an error occurs or a second passes in
        // silence. The measured time therefore includes the server's close, not just the arrival
        // of the reply.
        for (int i = 0; i < 100; i++) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0 || recv(fd, b, sizeof b, 0) <= 0) break;
        }
        close(fd);
    }
}
BENCHMARK(BM_PingIdaEVolta)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// CPU used by an idle server over 5 s, as a share of one core.
static void BM_ServidorOcioso(benchmark::State& st) {
    for (auto _ : st) {
        ServidorGenerico s(0, 10, pingResponde);
        s.inicia();
        // Taken after the start, so the cost of starting is left out. Using 0.05 s of CPU over the
        // 5 s would give 1 %.
        double c0 = cpuSegundos();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        st.counters["cpu_pct"] = (cpuSegundos() - c0) / 5.0 * 100.0;
    }
}
BENCHMARK(BM_ServidorOcioso)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

// A loopback sink that reads and throws away.
struct Sorvedouro {
    int escuta, porta;
    std::thread t;
    Sorvedouro() {
        escuta = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port field is zero, so the system picks a free port, and getsockname then reads it
        // back.
        bind(escuta, (sockaddr*)&a, sizeof a);
        listen(escuta, 4);
        socklen_t len = sizeof a;
        getsockname(escuta, (sockaddr*)&a, &len);
        porta = ntohs(a.sin_port);
        // The thread starts last, when porta is already set. A client may connect before accept
        // runs, as the listening socket queues it.
        t = std::thread([this] {
            int s = accept(escuta, nullptr, nullptr);
            char b[1 << 16];
            while (recv(s, b, sizeof b, 0) > 0) {
            }
            close(s);
        });
    }
    // The join returns only once the peer has closed. The listening socket is closed after it
    // because the thread uses it in accept.
    ~Sorvedouro() {
        t.join();
        close(escuta);
    }
};

const std::string MEGA(1024 * 1024, 'm');

}  // namespace

static void BM_EnvioBruto1MiB(benchmark::State& st) {
    Sorvedouro s;
    int fd = conecta(s.porta);
    for (auto _ : st) {
        size_t feito = 0;
        while (feito < MEGA.size()) {
            // send may take only part of the block, so the loop goes on from feito. MSG_NOSIGNAL
            // turns a lost peer into an error return instead of a signal that ends the process.
            ssize_t n = send(fd, MEGA.data() + feito, MEGA.size() - feito, MSG_NOSIGNAL);
            if (n <= 0) break;
            feito += (size_t)n;
        }
    }
    // Ends the sink's recv loop; without it the destructor of s would wait forever.
    close(fd);
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)MEGA.size());
}
BENCHMARK(BM_EnvioBruto1MiB)->Unit(benchmark::kMicrosecond);

static void BM_EnvioDriverIOTCPClient1MiB(benchmark::State& st) {
    Sorvedouro s;
    std::unique_ptr<DriverIOTCPClient> c(new DriverIOTCPClient());
    c->Inicializa(("SERVIDOR:127.0.0.1," + std::to_string(s.porta)).c_str());
    for (auto _ : st) c->EscreveString((const unsigned char*)MEGA.data(), (int)MEGA.size());
    // The client has to be gone before s is destroyed, since the sink's join waits for the
    // connection to end.
    c.reset();
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)MEGA.size());
}
BENCHMARK(BM_EnvioDriverIOTCPClient1MiB)->Unit(benchmark::kMicrosecond);
