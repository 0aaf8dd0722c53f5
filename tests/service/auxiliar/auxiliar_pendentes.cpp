// Helper process of the pending-store tests: runs one store operation in a
// fresh single-threaded process, optionally stopping itself (SIGSTOP) at a
// named step so the test can kill it there. Sleeps are cut to a thousandth.
//
//   auxiliar_pendentes trava <pai> [etapa]                  exit 10 held, 20 refused
//   auxiliar_pendentes rodadas <pai> <registro> <id> <n>    exit 0 after n rounds
//   auxiliar_pendentes grava <pai> <nome> <doc> <par> [etapa]   doc/par: files
//   auxiliar_pendentes move <pai> <hash> <texto> [etapa]    texto: file
//   auxiliar_pendentes reenvia <app>                        the library started on that
//       application directory, one resend pass; exit: the documents it delivered
//   auxiliar_pendentes reenvia <app> [respostas [morre]]: the same, its reply appended to
//       respostas; "morre": killed as the pass returns, before its reply is kept
//   auxiliar_pendentes emite <app> <entrada> <n> [respostas [morre]]  n emissions of the
//       document in file entrada through the exported call (KovrenaFramework_Emitir for a
//       JSON request), on that application directory;
//       each reply appended to respostas; "morre": killed (SIGKILL) as the last export
//       returns, before its reply is kept
// KOVRENA_AUXILIAR_MS_POR_SEGUNDO in the environment shortens the HTTP
// time-out second to that many milliseconds; KOVRENA_AUXILIAR_AGORA sets the
// library's clock to that instant (seconds since the epoch), running on from
// there. KOVRENA_AUXILIAR_CONTADOR names
// the host's own counter (a file holding its last number): each emission
// takes the next number, kept (synced) before the call as a host's database
// would, and puts it where the document says "@N@" ("@N7@": in seven
// digits). KOVRENA_AUXILIAR_CANCELA names a cancellation request: after each
// emission, it is emitted with the key the emission's reply names put where
// it says "@CHAVE@". KOVRENA_AUXILIAR_ETAPA stops a resend or an emission at
// that step. KOVRENA_AUXILIAR_DISCO fails one call of the library's disk
// ("escrita:3:EIO", as DiscoFalho reads it; "morte": killed there), and
// KOVRENA_AUXILIAR_CONTAGEM names a file that gets, at exit, the disk calls
// of each kind and whether the failure came.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "KovrenaFramework.h"
#include "documents/leitura_resposta.h"
#include "foundation/ambiente.h"
#include "ledger/gerencia_grupos.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/grupo_documentos.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "transmission/envia_http_new.h"
#include "disco_falho.h"

namespace {

class AmbienteAuxiliar : public Ambiente {
public:
    // The clock runs on from KOVRENA_AUXILIAR_AGORA (seconds since the
    // epoch) when that is given.
    void agora(struct timespec* ts) override {
        Ambiente::agora(ts);
        ts->tv_sec += desvio;
    }
    void dorme(unsigned long milissegundos) override { usleep((useconds_t)milissegundos); }
    time_t desvio = 0;
    const char* diretorioAplicacao() override { return app.empty() ? "/nonexistent/kovrena-auxiliar/" : app.c_str(); }
    std::string app;
};

const char* etapaAlvo = nullptr;

void para(const char* etapa) {
    if (etapaAlvo && strcmp(etapa, etapaAlvo) == 0) raise(SIGSTOP);
}

// Never destroyed: the library's threads may still write while the
// process exits.
DiscoFalho* disco = nullptr;

void gravaContagem() {
    const char* arquivo = getenv("KOVRENA_AUXILIAR_CONTAGEM");
    if (!disco || !arquivo) return;
    const std::string texto = disco->contagens() + "disparou " + (disco->falhou() ? "1" : "0") + "\n";
    FILE* f = fopen(arquivo, "w");
    if (!f) return;
    fputs(texto.c_str(), f);
    fclose(f);
}

std::string le(const char* caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void paradaEm(int argc, char** argv, int indice) {
    if (argc > indice) {
        etapaAlvo = argv[indice];
        ganchoEtapaPendentes = para;
    }
}

// The first run of 44 digits (an access key) in texto; "" when none.
std::string primeiraChave(const std::string& texto) {
    size_t i = 0;
    while (i < texto.size()) {
        size_t f = i;
        while (f < texto.size() && texto[f] >= '0' && texto[f] <= '9') f++;
        if (f - i == 44) return texto.substr(i, 44);
        i = f == i ? i + 1 : f;
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    // Static: the library's own process-wide objects read the clock as they go.
    static AmbienteAuxiliar ambiente;
    if (const char* inicio = getenv("KOVRENA_AUXILIAR_AGORA")) {
        struct timespec ts;
        ambiente.agora(&ts);
        ambiente.desvio = (time_t)atoll(inicio) - ts.tv_sec;
    }
    defineAmbiente(&ambiente);
    const char* falha = getenv("KOVRENA_AUXILIAR_DISCO");
    if (falha || getenv("KOVRENA_AUXILIAR_CONTAGEM")) {
        disco = new DiscoFalho();
        if (falha && !disco->falha(falha)) return 101;
        defineDisco(disco);
        atexit(gravaContagem);
    }
    // A shorter time-out second, for a service that answers too late.
    if (const char* ms = getenv("KOVRENA_AUXILIAR_MS_POR_SEGUNDO")) EnviaHTTPNew::setMilissegundosPorSegundo(atol(ms));
    // How long a sent document is taken to be in processing: none unless asked.
    const char* espera = getenv("KOVRENA_AUXILIAR_ESPERA_PROCESSAMENTO_MS");
    defineEsperaProcessamentoMs(espera && *espera ? atoll(espera) : 0);
    if (argc < 3) return 100;
    std::string papel = argv[1];
    const char* pai = argv[2];
    // The store's own roles keep their process lock (donos/) beside it.
    if (papel != "reenvia" && papel != "emite") ambiente.app = pai;

    if (papel == "trava") {
        paradaEm(argc, argv, 3);
        GrupoDocumentos g;
        g.configurar_diretorio(pai, "DocPendentes");
        return g.travarDiretorio() == 1 ? 10 : 20;
    }
    if (papel == "rodadas" && argc >= 6) {
        int fd = open(argv[3], O_WRONLY | O_APPEND | O_CREAT, 0600);
        char id = argv[4][0];
        int rodadas = atoi(argv[5]);
        GrupoDocumentos g;
        g.configurar_diretorio(pai, "DocPendentes");
        int feitas = 0;
        for (long tentativas = 0; feitas < rodadas && tentativas < 1000000; tentativas++) {
            if (g.travarDiretorio() != 1) continue;
            char linha[3] = {'+', id, '\n'};
            if (write(fd, linha, 3) != 3) return 4;
            usleep(50);
            linha[0] = '-';
            if (write(fd, linha, 3) != 3) return 4;
            if (g.destravarDiretorio() != 1) return 3;
            feitas++;
        }
        return feitas == rodadas ? 0 : 2;
    }
    if (papel == "grava" && argc >= 6) {
        paradaEm(argc, argv, 6);
        std::string doc = le(argv[4]), par = le(argv[5]);
        GrupoDocumentos g;
        g.configurar_diretorio(pai, "DocPendentes");
        return g.inserir_documento(argv[3], &doc[0], &par[0]) > 1 ? 0 : 1;
    }
    if (papel == "move" && argc >= 5) {
        paradaEm(argc, argv, 5);
        std::string texto = le(argv[4]);
        GerenciaGrupos gg;
        GrupoDocumentos g;
        g.configurar_diretorio(pai, "DocPendentes");
        gg.insereGrupo(&g);
        gg.buscaDocumentos();
        char erro[] = "Erro";
        gg.moveDiretorio(argv[3], erro, &texto[0]);
        return 0;
    }
    if (papel == "verifica") {
        // The housekeeping's pass: no caller takes its reply.
        ambiente.app = pai;
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        gerente.processaPendentes(0, nullptr, false);
        finalizaGerenciamentoDocumentos();
        return 0;
    }
    // A resend or an emission stopped (SIGSTOP) at that step, for the test
    // to kill.
    if (const char* etapa = getenv("KOVRENA_AUXILIAR_ETAPA")) {
        etapaAlvo = etapa;
        ganchoEtapaPendentes = para;
    }
    if (papel == "reenvia") {
        ambiente.app = pai;
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        char* retorno = nullptr;
        int entregues = gerente.processaPendentes(0, &retorno);
        if (argc > 4 && strcmp(argv[4], "morre") == 0) raise(SIGKILL);
        // The pass's reply, appended (argv[3]).
        if (argc > 3 && retorno) {
            std::ofstream(argv[3], std::ios::app) << retorno << "\n";
        }
        free(retorno);
        finalizaGerenciamentoDocumentos();
        return entregues < 0 ? 200 : entregues;
    }
    if (papel == "emite" && argc >= 5) {
        ambiente.app = pai;
        std::string entrada = le(argv[3]);
        int n = atoi(argv[4]);
        // Each reply the host got, appended as it comes (argv[5]).
        int registro = argc > 5 ? open(argv[5], O_WRONLY | O_APPEND | O_CREAT, 0600) : -1;
        bool morre = argc > 6 && strcmp(argv[6], "morre") == 0;
        const char* contador = getenv("KOVRENA_AUXILIAR_CONTADOR");
        const char* cancela = getenv("KOVRENA_AUXILIAR_CANCELA");
        for (int i = 0; i < n; i++) {
            std::string copia = entrada;
            if (contador) {
                const std::string proximo = std::to_string(atol(le(contador).c_str()) + 1);
                const std::string temp = std::string(contador) + ".novo";
                int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || write(fd, proximo.data(), proximo.size()) != (ssize_t)proximo.size() || fsync(fd) != 0 ||
                    close(fd) != 0 || rename(temp.c_str(), contador) != 0)
                    return 5;
                for (size_t p = copia.find("@N@"); p != std::string::npos; p = copia.find("@N@", p))
                    copia.replace(p, 3, proximo);
                const std::string sete = std::string(proximo.size() < 7 ? 7 - proximo.size() : 0, '0') + proximo;
                for (size_t p = copia.find("@N7@"); p != std::string::npos; p = copia.find("@N7@", p))
                    copia.replace(p, 4, sete);
            }
            // A JSON request is a Paraguayan one.
            char* r = copia[0] == '{' ? KovrenaFramework_Emitir(&copia[0], nullptr)
                                      : KovrenaFramework_EmiteDocumento(&copia[0], nullptr);
            if (morre && i == n - 1) raise(SIGKILL);
            if (registro >= 0 && r) {
                std::string linha = std::string(r) + "\n";
                if (write(registro, linha.data(), linha.size()) < 0) return 4;
            }
            // Then the sale just made is cancelled, by the first key its
            // reply names.
            const std::string chave = r ? primeiraChave(r) : std::string();
            if (cancela && !chave.empty()) {
                std::string evento = le(cancela);
                for (size_t p = evento.find("@CHAVE@"); p != std::string::npos; p = evento.find("@CHAVE@", p))
                    evento.replace(p, 7, chave);
                char* c = evento[0] == '{' ? KovrenaFramework_Emitir(&evento[0], nullptr)
                                           : KovrenaFramework_EmiteDocumento(&evento[0], nullptr);
                if (registro >= 0 && c) {
                    std::string linha = std::string(c) + "\n";
                    if (write(registro, linha.data(), linha.size()) < 0) return 4;
                }
            }
        }
        return 0;
    }
    return 100;
}
