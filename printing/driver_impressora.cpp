/*
 * Carries one ESC/POS job, query or drawer pulse from a configuration string to a judged result.
 * Inicializa must run first: it creates and opens the transport this object owns, and queries and
 * commands then send through envia and read answers back from the transport's receive buffer.
 * Writes go through escreveTransporte, which keeps the byte totals and refuses to send once falhou
 * is set, so a failure early in a job also decides its end. In text mode the job is collected and
 * rewritten by FinalizaTransmissao, while raster mode converts bitmaps as they come.
 * confirmaEntrega goes last, since it sends a question after the job's bytes and reads the
 * printer's reaction as the verdict.
 */
#include "printing/driver_impressora.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/ambiente.h"
#include "foundation/io/driver_io.h"
#include "foundation/io/driver_io_serial.h"
#include "foundation/io/driver_io_tcp_cliente.h"
#include "foundation/io/driver_io_tcp_cliente_libcurl.h"

const char* const STATUS_IMPRESSORA_PADRAO = "01001000";

// Bits 0 and 7 must be clear and bits 1 and 4 set: 0x12 and 0x16 pass, while 0x10 lacks bit 1 and
// 0x92 has bit 7.
bool statusEscPosValido(unsigned char r) { return (r & 0x81) == 0 && (r & 0x12) == 0x12; }

// One malformed byte restarts the count, so the run must be unbroken. For four answers in 41 12 12
// 12 12 (hex), 0x41 resets the count, the run reaches 4 at i = 4 and the result is 4 + 1 - 4 = 1.
// Without statusEscPos any byte counts, and the result is 0 as soon as n reaches respostas.
int inicioRespostas(const unsigned char* rx, int n, int respostas, bool statusEscPos) {
    if (!rx || respostas < 1) return -1;
    for (int i = 0, seguidas = 0; i < n; i++) {
        seguidas = !statusEscPos || statusEscPosValido(rx[i]) ? seguidas + 1 : 0;
        if (seguidas >= respostas) return i + 1 - respostas;
    }
    return -1;
}

bool respostasEmSequencia(const unsigned char* rx, int n, int respostas, bool statusEscPos) {
    return inicioRespostas(rx, n, respostas, statusEscPos) >= 0;
}

// r[k] answers DLE EOT k + 1. NULL also comes back when one of the four bytes is malformed, so it
// does not prove that the printer is ready. The tests run in order of precedence: with r[1] = 0x36
// both the paper and the cover bits are set, and paper is reported.
const char* impedimentoStatusEscPos(const unsigned char r[4]) {
    for (int k = 0; k < 4; k++)
        if (!statusEscPosValido(r[k])) return nullptr;
    // DLE EOT 4: roll paper end; DLE EOT 2: stopped for paper end.
    if ((r[3] & 0x60) || (r[1] & 0x20)) return "sem papel";
    // DLE EOT 2: cover open.
    if (r[1] & 0x04) return "tampa aberta";
    // DLE EOT 3: cutter, unrecoverable, recoverable error; DLE EOT 2: an error occurred.
    if ((r[2] & 0x68) || (r[1] & 0x40)) return "erro";
    return nullptr;
}

// status needs at least 8 characters; positions 0, 4 and 6 keep what they had. From "01001000",
// answer 0x16 to n = 1 has bit 3 clear and bit 2 set, which gives "01101001"; with gavetaInvertida
// the last position would be 0. For n = 3, 0x12 puts '0' in position 1 and 0x1A, which carries an
// error bit, puts '1'.
void aplicaStatusEscPos(char* status, int n, unsigned char r, bool gavetaInvertida) {
    switch (n) {
    case 1:
        status[2] = (r & 0x08) ? '0' : '1';
        if (gavetaInvertida) status[7] = (r & 0x04) ? '0' : '1';
        else status[7] = (r & 0x04) ? '1' : '0';
        break;
    case 2: status[5] = (r & 0x04) ? '1' : '0'; break;
    // An error a well-formed answer reports reads as no valid error status.
    case 3: status[1] = (r & 0x10) && !(statusEscPosValido(r) && (r & 0x68)) ? '0' : '1'; break;
    case 4: status[3] = (r & 0x60) ? '1' : '0'; break;
    default: break;
    }
}

DriverImpressoraComum::DriverImpressoraComum() : io(nullptr), modoTexto(0) {}

DriverImpressoraComum::~DriverImpressoraComum() { delete io; }

DriverIO* DriverImpressoraComum::criaTransporte(const char* configuracao) {
    if (strstr(configuracao, "SERVIDOR")) return new DriverIOTCPClient(configuracao);
    return new DriverIOSerial(configuracao);
}

// May be called again: the former transport is deleted first. The deadline is handed over before
// the channel opens, so it is already set during the opening. A channel that fails to open stays
// in io until the next call or the destructor deletes it.
int DriverImpressoraComum::Inicializa(char* configuracao) {
    if (!configuracao) return 0;
    delete io;
    io = criaTransporte(configuracao);
    if (!io) return 0;
    io->definePrazo(prazo);
    if (strstr(configuracao, "|TEXTO")) modoTexto = 1;
    if (io->Inicializa(configuracao) <= 0) return 0;
    return preparaFabricante(configuracao);
}

int DriverImpressoraComum::Detecta() { return io ? io->Detecta() : 0; }

// Nothing is sent here; the bytes wait in bufferTexto for FinalizaTransmissao.
int DriverImpressoraComum::EscreveString(void* dados, int tamanho) {
    if (!dados || tamanho < 1) return 0;
    const unsigned char* p = (const unsigned char*)dados;
    bufferTexto.insert(bufferTexto.end(), p, p + tamanho);
    return tamanho;
}

// converteComandos works directly on the buffer's memory, so it must be done with it before
// returning. The swap gives the memory back, which clear() would not, and leaves a second call
// nothing to send.
void DriverImpressoraComum::FinalizaTransmissao() {
    if (!bufferTexto.empty() && modoTexto) {
        antesDoTexto();
        unsigned long n = (unsigned long)bufferTexto.size();
        converteComandos(bufferTexto.data(), &n);
    }
    // Raster mode prints the queue items; the stream itself is not sent.
    std::vector<unsigned char>().swap(bufferTexto);
}

// Text mode reports success without printing, as the job's content is the collected text. The size
// check keeps the cast to int from going negative.
int DriverImpressoraComum::imprimeBitMap(unsigned char* imagem, unsigned long tamanho) {
    if (modoTexto) return 1;
    if (tamanho > 0x7FFFFFFFul) return 0;
    return converteBitMapEscPos(imagem, (int)tamanho, 1);
}

// pedidos grows even for writes refused after a failure, while aceitos counts what the transport
// took, so the two differ by what never went out. If 60 of 100 bytes are taken, aceitos gains 60,
// the job fails and 60 is returned. The negative case is tested first because -1 cast to size_t
// would look like a full write.
int SaidaImpressora::escreveTransporte(DriverIO* io, const unsigned char* dados, size_t n) {
    pedidos += (long long)n;
    if (falhou) return -1;
    int r = io && n <= 0x7FFFFFFF ? io->EscreveString(dados, (int)n) : -1;
    if (r > 0) aceitos += r;
    if (r < 0) falha("o canal recusou a escrita ou a conexao caiu");
    else if ((size_t)r < n) falha("a impressora parou de receber");
    return r;
}

int DriverImpressoraComum::envia(const unsigned char* dados, size_t n) { return escreveTransporte(io, dados, n); }

// 250 ms is slept as 100, 100 and 50, with the flag read before each slice, so a stop is noticed
// about one slice late at worst.
void pausaInterrompivel(int milissegundos, const std::atomic<bool>* parada) {
    const int fatia = 100;
    while (milissegundos > 0 && !(parada && parada->load())) {
        int d = milissegundos < fatia ? milissegundos : fatia;
        dormeMS((unsigned long)d);
        milissegundos -= d;
    }
}

void DriverImpressoraComum::pausa(int milissegundos) {
    pausaInterrompivel(esperaAtePrazo(prazo, milissegundos), parada);
}

// Kept in the field as well, so that a transport created later by Inicializa receives it.
void DriverImpressoraComum::definePrazo(int64_t instante) {
    prazo = instante;
    if (io) io->definePrazo(instante);
}

bool DriverImpressoraComum::semTempo() const { return prazoVencido(prazo); }

int DriverImpressoraComum::aguardaResposta(int n, int milissegundos) { return aguarda(n, milissegundos); }

bool DriverImpressoraComum::comando(std::initializer_list<unsigned char> bytes) {
    return comando(bytes.begin(), bytes.size());
}

bool DriverImpressoraComum::comando(const unsigned char* bytes, size_t n) { return envia(bytes, n) > 0; }

int DriverImpressoraComum::aguarda(int n, int milissegundos, bool paraNoByte, unsigned char byteParada) {
    if (!io) return 0;
    return io->recebeResposta(n, milissegundos, paraNoByte, byteParada);
}

// The byte comes back as 0 to 255, so an answer of 0xFF is not mistaken for the -1 of silence.
int DriverImpressoraComum::primeiroByte(int recebidos) {
    if (!io || recebidos < 1 || !io->getBufferRX()) return -1;
    return io->getBufferRX()[0];
}

// destino is terminated before the checks, so the later early returns leave an empty text. The
// comparison with pula also keeps the unsigned subtraction from wrapping. With tamanho 10,
// recebidos 20 and pula 1, the 19 remaining bytes are cut to 9 and the NUL lands at index 9 at the
// latest.
void DriverImpressoraComum::copiaResposta(char* destino, size_t tamanho, int recebidos, size_t pula) {
    if (!destino || tamanho == 0) return;
    destino[0] = '\0';
    if (!io) return;
    const unsigned char* rx = io->getBufferRX();
    if (!rx || recebidos <= 0 || (size_t)recebidos <= pula) return;
    size_t n = (size_t)recebidos - pula;
    if (n > tamanho - 1) n = tamanho - 1;
    size_t k = 0;
    for (; k < n && rx[pula + k]; k++) destino[k] = (char)rx[pula + k];
    destino[k] = '\0';
}

// calloc zeroes the whole block, so the text stays terminated even when strncpy fills tamanho - 1
// bytes. tamanho must be at least 1, and the result is released with free.
char* DriverImpressoraComum::novoTexto(size_t tamanho, const char* inicial) {
    char* t = (char*)calloc(tamanho, 1);
    if (t && inicial) {
        strncpy(t, inicial, tamanho - 1);
    }
    return t;
}

// NULL means that memory ran out; a failed send or a silent printer gives an empty text, which the
// caller must free too.
char* DriverImpressoraComum::consultaTexto(std::initializer_list<unsigned char> pedido, size_t tamanho, int n,
                                           int milissegundos) {
    char* r = novoTexto(tamanho);
    if (!r) return nullptr;
    if (!comando(pedido)) return r;
    int recebidos = aguarda(n, milissegundos, true, 0);
    copiaResposta(r, tamanho, recebidos);
    return r;
}

// Later passes ask only for the answers still not accepted: if just number 3 was malformed, the
// next pass sends that request alone. Silence ends the pass, so a printer that never answers costs
// five waits of esperaMS, not twenty.
char* DriverImpressoraComum::statusMultiplasPassagens(int esperaMS, bool validaResposta) {
    char* status = novoTexto(10, STATUS_IMPRESSORA_PADRAO);
    if (!status) return nullptr;
    bool aceito[5] = {false, false, false, false, false};
    for (int passe = 0; passe < 5; passe++) {
        if (aceito[1] && aceito[2] && aceito[3] && aceito[4]) break;
        for (int k = 1; k <= 4; k++) {
            if (aceito[k]) continue;
            if (!comando({0x10, 0x04, (unsigned char)k})) {
                if (validaResposta) continue;
                break;
            }
            int b = primeiroByte(aguarda(1, esperaMS));
            if (b < 0) break;
            if (validaResposta && !statusEscPosValido((unsigned char)b)) continue;
            aplicaStatusEscPos(status, k, (unsigned char)b);
            aceito[k] = true;
        }
    }
    return status;
}

char* DriverImpressoraComum::statusPassagemUnica(int esperaMS, bool gavetaInvertida) {
    char* status = novoTexto(10, STATUS_IMPRESSORA_PADRAO);
    if (!status) return nullptr;
    for (int k = 1; k <= 4; k++) {
        if (!comando({0x10, 0x04, (unsigned char)k})) continue;
        // A byte that never arrived is not a status: the defaults stay.
        int b = primeiroByte(aguarda(1, esperaMS));
        if (b >= 0) aplicaStatusEscPos(status, k, (unsigned char)b, gavetaInvertida);
    }
    return status;
}

// The order matters: impedimentoStatusEscPos takes the answers by position. A maker that returns
// another request is confirmed without that reading.
std::vector<unsigned char> DriverImpressoraComum::pedidoConfirmacao(int* respostas) {
    *respostas = 4;
    return {0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x03, 0x10, 0x04, 0x04};
}

// More than log text: aguardaEscoar compares the result with "rede" to decide whether to look for
// a dropped connection.
const char* DriverImpressoraComum::tipoCanal() {
    if (dynamic_cast<DriverIOTCPClient*>(io) || dynamic_cast<DriverIOTCPClientLibcurl*>(io)) return "rede";
    if (dynamic_cast<DriverIOSerial*>(io)) return "serial";
    return io ? "USB" : "desconhecido";
}

// A count of zero or below skips the wait, so a channel that cannot tell what is pending passes
// unless the job has already failed. Being asked to stop ends the wait without marking a failure.
bool DriverImpressoraComum::aguardaEscoar() {
    if (falhou || !io) return !falhou;
    long pendente = io->naoEntregues();
    int64_t progresso = agoraMilissegundos();
    while (pendente > 0 && !parando()) {
        // A connection the printer reset keeps counting the bytes it never
        // took: no wait makes them go.
        if (strcmp(tipoCanal(), "rede") == 0 && io->fimPeloPar(nullptr) < 0) {
            pendenteFinal = pendente;
            falha("a impressora desfez a conexao antes de ler tudo");
            return false;
        }
        int64_t agora = agoraMilissegundos();
        if (agora - progresso >= limiteSemProgresso || semTempo()) {
            pendenteFinal = pendente;
            falha("a impressora parou de receber");
            return false;
        }
        pausa(agora - progresso < 1000 ? PASSO_CONFIRMACAO_MS : 5 * PASSO_CONFIRMACAO_MS);
        long agoraPendente = io->naoEntregues();
        // Only a falling count restarts the clock; a printer that takes a few bytes now and then
        // is waited for as long as it keeps doing so.
        if (agoraPendente < pendente) progresso = agoraMilissegundos();
        pendente = agoraPendente;
    }
    return !falhou;
}

int DriverImpressoraComum::confirmaEntrega(int64_t limiteMS) {
    // The maker's closing bytes must go before the question, or the answer would not cover them.
    // The flag keeps them from being sent twice.
    if (!encerrado) {
        encerrado = true;
        encerraTrabalho();
    }
    if (falhou) return ENTREGA_FALHOU;
    if (!io) return ENTREGA_SEM_CONFIRMACAO;
    int respostas = 0;
    std::vector<unsigned char> pedido = pedidoConfirmacao(&respostas);
    // A printer that keeps sending bytes nobody asked for (Automatic Status
    // Back left on, a line that chatters) would seem to answer the question
    // below also when it never read a byte of the job: only a quiet line
    // tells its answer apart. What comes before the quiet answers earlier
    // questions, or commands the job's own bytes happened to hold.
    bool quieta = false;
    // Each round discards what has arrived, in at most 64 reads, and then listens for 100 ms. A
    // quiet line passes in the first round; one that keeps sending uses up all ten, about a second
    // of listening.
    for (int escuta = 0; escuta < ESCUTAS_ANTES && !quieta && !parando(); escuta++) {
        for (int i = 0; i < 64 && io->LeString(nullptr, 1 << 20) > 0; i++) {
        }
        quieta = io->recebeResposta(1, ESCUTA_ANTES_MS, false, 0) == 0;
    }
    if (!quieta) {
        pendenteFinal = io->naoEntregues() > 0 ? io->naoEntregues() : 0;
        falha("a impressora envia dados sem ser perguntada: a resposta dela nao mostraria que leu o trabalho");
        return ENTREGA_FALHOU;
    }
    // A partly sent question could not bring all its answers, so it fails the job. When a maker
    // gives no request and asks for 0 answers, inicioRespostas returns -1 and only the closing of
    // the connection can confirm.
    if (!pedido.empty() && envia(pedido.data(), pedido.size()) < (int)pedido.size()) return ENTREGA_FALHOU;
    // Our end of the data goes after the request: a printer that reads to
    // it and closes has read everything, also one that does not answer.
    const bool temFim = io->encerraEnvio();
    long pendente = io->naoEntregues();
    int recebidosAntes = 0;
    int64_t progresso = agoraMilissegundos();
    for (;;) {
        int recebidos = 0;
        int fim = io->fimPeloPar(&recebidos);
        const unsigned char* rx = io->getBufferRX();
        // The answers in a row: no earlier query's late answer (a name, a
        // completion byte) reads as one, and an automatic status packet
        // sent after them does not hide them.
        const int inicio = inicioRespostas(rx, recebidos, respostas, confirmacaoEmStatusEscPos());
        // Looked at before fim, so a printer that answers in full and then closes or drops the
        // connection still counts as having read the job.
        if (inicio >= 0) {
            pendenteFinal = 0;
            // It read the job; whether it can print it is in its status.
            int quatro = 0;
            // The qualified call bypasses a maker's override, so the status is read only when the
            // standard request was sent. It also sets quatro to 4, and the length test then
            // guarantees four bytes from inicio on.
            if (pedido == DriverImpressoraComum::pedidoConfirmacao(&quatro) && recebidos - inicio >= quatro) {
                if (const char* impedimento = impedimentoStatusEscPos(rx + inicio)) {
                    impedimentoFinal = impedimento;
                    return ENTREGA_RECUSADA;
                }
            }
            return ENTREGA_CONFIRMADA;
        }
        if (fim > 0) {
            // Closed before taking all we sent: it left in the middle.
            long resto = io->naoEntregues();
            if (resto > 0) {
                pendenteFinal = resto;
                falha("a impressora encerrou a conexao antes de ler tudo");
                return ENTREGA_FALHOU;
            }
            pendenteFinal = 0;
            return ENTREGA_FECHAMENTO;
        }
        if (fim < 0) {
            falha("a impressora desfez a conexao antes de ler tudo");
            return ENTREGA_FALHOU;
        }
        // Progress: the peer takes bytes, or answers something.
        long agoraPendente = io->naoEntregues();
        int64_t agora = agoraMilissegundos();
        // A negative count means unknown and is never compared, or a change from 50 to -1 would
        // pass for progress.
        if ((agoraPendente >= 0 && pendente >= 0 && agoraPendente < pendente) || recebidos > recebidosAntes)
            progresso = agora;
        pendente = agoraPendente;
        recebidosAntes = recebidos;
        // This prazo is a length of time and hides the member of the same name, which is an
        // instant. A serial line with nothing pending gets 2000 ms from its last progress; a
        // connection whose sending side was closed, or a channel still holding bytes, gets
        // limiteMS.
        int64_t prazo = (temFim || pendente > 0) ? limiteMS : ESPERA_RESPOSTA_MS;
        if (agora - progresso >= prazo || parando()) break;
        // Looked at often while things move, then now and then.
        pausa(agora - progresso < 1000 ? PASSO_CONFIRMACAO_MS : 5 * PASSO_CONFIRMACAO_MS);
    }
    // Reached on timeout or when asked to stop. Bytes still held mean a failure, and so does
    // silence where our end could be signalled, since the printer could have answered or closed.
    // Only a channel without such an end is left undecided.
    pendenteFinal = pendente > 0 ? pendente : 0;
    if (pendente > 0) {
        falha("a impressora parou de receber");
        return ENTREGA_FALHOU;
    }
    if (temFim) {
        falha("a impressora nao confirmou que leu tudo");
        return ENTREGA_FALHOU;
    }
    return ENTREGA_SEM_CONFIRMACAO;
}
