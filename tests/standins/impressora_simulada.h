#ifndef KOVRENA_TESTS_STANDINS_IMPRESSORA_SIMULADA_H
#define KOVRENA_TESTS_STANDINS_IMPRESSORA_SIMULADA_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

// A thermal printer on the loopback interface (TCP) or behind a pseudo-
// terminal: it records every byte it receives and answers the requests the
// makers' drivers send, as its script says.
class ImpressoraSimulada {
public:
    enum Transporte { TCP, PTY };
    enum Modo {
        RESPONDE,     // answers every known request
        SILENCIOSA,   // records, never answers
        LIXO,         // answers every request with bytes that mean nothing
        ATRASADA,     // answers after atrasoMS
        REINICIA,     // TCP: accepts, and resets the connection as soon as
                      // bytes arrive, reading none (a printer that restarts
                      // or serves another client)
    };

    explicit ImpressoraSimulada(Transporte t = TCP);
    ~ImpressoraSimulada();
    ImpressoraSimulada(const ImpressoraSimulada&) = delete;
    ImpressoraSimulada& operator=(const ImpressoraSimulada&) = delete;

    // TCP: the port on 127.0.0.1; PTY: the slave device's path.
    int porta() const { return portaTcp; }
    const std::string& dispositivo() const { return caminhoPty; }
    // "SERVIDOR:127.0.0.1,<port>" or "PORTA:<pty>|BAUD:115200,n,8,1".
    std::string configuracao() const;

    // What a real ESC/POS printer reports of itself.
    enum Estado { PRONTA, SEM_PAPEL, TAMPA_ABERTA, COM_ERRO };
    // Its answers to DLE EOT 1 (printer), 2 (off-line cause), 3 (error
    // cause) and 4 (roll paper sensor), as ESC/POS lays them out.
    static std::map<int, int> statusDleDoEstado(Estado e);
    // Its Automatic Status Back packet (GS a): four bytes, the first with
    // bit 1 clear and bit 4 set, the others with bit 4 clear, so they are
    // never taken for DLE EOT answers.
    static std::vector<unsigned char> pacoteStatusAutomatico(Estado e);

    // The script: what the printer answers.
    struct Roteiro {
        Modo modo = RESPONDE;
        int atrasoMS = 0;
        std::string modelo = "_TM-T20";          // GS I 67, answered with a NUL after it
        std::string firmware = "_1.00";          // GS I 65
        std::map<int, int> statusDle = {{1, 0x12}, {2, 0x12}, {3, 0x12}, {4, 0x12}};   // DLE EOT n; -1 none
        int respostaEnq = 0x00;                  // ENQ (Daruma status, Bematech ESC/Bema wait); -1 none
        int respostaGsEnq = 0x00;                // GS ENQ (Daruma); -1 none
        int respostaGsR = 0x00;                  // GS r 1 (completion); -1 none
        int modoBematech = 1;                    // GS F9 43 ...: the protocol in force; GS F9 20 3x sets it
        std::string modeloDaruma = ":20003\r";   // ESC C3
        std::string firmwareDaruma = "v2.10\r";  // ESC C7
        std::string relatorioInterface = "";     // GS ( E 02 00 10 01 (empty: no answer)
        // Stops reading once this many bytes arrived (a printer that jams
        // mid-receipt); the connection stays open. -1: reads everything.
        // Set at construction: the listener then takes a small receive
        // buffer, so the sender really stalls.
        long leituraMaxima = -1;
        // Closes the connection once this many bytes arrived in all (a
        // printer that drops the job mid-receipt; what it did not read makes
        // the close a reset). -1: never. Later connections are served.
        long fechaApos = -1;
        // Reads at most this many bytes a second (0: as they come), by the
        // clock below: a printer that takes its time.
        int bytesPorSegundo = 0;
        // Milliseconds of the pacing clock; the real monotonic clock when
        // empty (a test on a frozen clock gives the library's own).
        std::function<int64_t()> relogioMS;
        // Not empty: these bytes, as they are, answer the model question
        // (GS I 67) in place of modelo.
        std::string respostaModeloBruta;
        // Every this many ms, on each connection (or on the line), unasked:
        // the Automatic Status Back packet of estadoAutomatico, or, when
        // bytesAutomaticos is not empty, those bytes. 0: never.
        int statusAutomaticoMS = 0;
        Estado estadoAutomatico = PRONTA;
        std::vector<unsigned char> bytesAutomaticos;
    };
    ImpressoraSimulada(Transporte t, const Roteiro& r);
    void defineRoteiro(const Roteiro& r);
    Roteiro roteiroAtual();

    // Everything received so far (all connections, in order).
    std::vector<unsigned char> recebido();
    size_t totalRecebido();
    void limpa();
    // Waits until at least n bytes were received; false after ms.
    bool aguardaBytes(size_t n, int ms);
    // Waits until no byte arrived for quietoMS (at most ms in all).
    void aguardaSilencio(int quietoMS, int ms);
    int conexoes() const { return nConexoes.load(); }
    // Closes the listener (TCP): later connections are refused.
    void desliga();
    // Opens the listener again on the same port (TCP).
    void religa();

private:
    void laco();
    void trata(int fd, const unsigned char* dados, size_t n);
    void responde(int fd, const std::vector<unsigned char>& r, const Roteiro& ro);
    void abreEscuta();
    void enviaAutomatico(const std::vector<int>& destinos, const Roteiro& ro);
    std::map<int, int64_t> ultimoAutomatico;   // the loop's thread only
    Roteiro roteiro;

    Transporte transporte;
    int escuta = -1;
    // Switched off: the listener stays bound to its port, not listening, so
    // a connection is refused and no other process can take the port.
    bool escutaParada = false;
    int mestre = -1;
    int escravo = -1;
    int portaTcp = 0;
    std::string caminhoPty;
    std::atomic<bool> parar{false};
    bool reabrir = false;   // trava
    std::atomic<int> nConexoes{0};
    std::thread thread;
    std::mutex trava;
    std::condition_variable mudou;
    std::vector<unsigned char> bytes;
    std::map<int, std::vector<unsigned char>> caudas;   // last bytes of each connection
    int64_t ultimoByteMS = 0;
    bool fechouNoMeio = false;       // the loop's thread only
    int64_t ultimaLeituraLenta = -1;   // the loop's thread only
};

}  // namespace standin

#endif
