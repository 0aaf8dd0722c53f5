#ifndef KOVRENA_PRINTING_IMPRIME_DOCUMENTO_H
#define KOVRENA_PRINTING_IMPRIME_DOCUMENTO_H

#include <stdint.h>

#include <mutex>
#include <string>

#include "foundation/apos_fork.h"
#include "foundation/threads.h"

class BufferEscrita;
class Configura;
class Fila;
class Impressora;
struct ParametrosDocumento;

// A receipt handed to a printer's queue: the printer and the job's number
// there (none when nothing was queued).
struct TrabalhoImpressao {
    Impressora* impressora = nullptr;
    uint64_t numero = 0;
    // The job's ResultadoTrabalho once it ended (waits for it; sends queued
    // jobs on the caller's thread meanwhile). 0 when nothing was queued.
    int aguarda() const;
};

// The print manager: the registry of named printers, the default printer's
// name and the receipt logo. Each receipt kind has an entry point that picks
// its layout, builds its variables and runs imprimeLayout, which interprets
// the layout, renders the receipt image into the caller's buffer and queues
// the layout on the chosen printer.
//
// Lock order: the manager's lock, then a printer's lock, then the queue
// lock, then the log. The virtual printer runs only under the manager's lock.
class ImprimeDocumento {
public:
    ImprimeDocumento();
    ~ImprimeDocumento();
    ImprimeDocumento(const ImprimeDocumento&) = delete;
    ImprimeDocumento& operator=(const ImprimeDocumento&) = delete;

    // Registers (or reconfigures) "PADRAO" from the service configuration.
    int configura(Configura* naoUsado);
    int adicionaImpressora(const char* nome, const char* configuracao);
    // NULL or "" look up the default name; NULL when nothing matches.
    Impressora* buscaImpressora(const char* nome);
    void limpaImpressoras();
    int quantidadeImpressoras();
    std::string nomePadrao();

    // Always 0. Takes every variable of the list (the list ends empty).
    // trabalho, when given, receives the queued job (for a caller that
    // waits for the print).
    int imprimeLayout(const char* xml, const char* nomeImpressora, const char* layout, Fila* variaveis,
                      BufferEscrita* saida, int limite, TrabalhoImpressao* trabalho = nullptr);

    int imprimeNFCe(char* xml, char* nomeImpressora, char* naoUsado, char* msgVia, ParametrosDocumento* p,
                    BufferEscrita* saida, TrabalhoImpressao* trabalho = nullptr);
    int imprimeSAT(char* xml, char* nomeImpressora, char* arquivoLayout, ParametrosDocumento* p, BufferEscrita* saida,
                   TrabalhoImpressao* trabalho = nullptr);
    int imprimeSATcanc(char* xml, char* nomeImpressora, char* arquivoLayout, BufferEscrita* saida,
                       TrabalhoImpressao* trabalho = nullptr);
    int imprimeNFSe(char* xml, char* nomeImpressora, char* arquivoLayout, BufferEscrita* saida,
                    TrabalhoImpressao* trabalho = nullptr);
    int imprimeDE(char* xml, char* nomeImpressora, char* arquivoLayout, char* msgVia, char* msgPromocional,
                  BufferEscrita* saida, TrabalhoImpressao* trabalho = nullptr);
    // Waits for the text to print: 1 when it reached the printer whole; 0
    // when it did not (printer not reached within 120 s, a failed write),
    // when the printers stayed busy, or when no printer is registered (the
    // text is still rendered into saida).
    int imprimeTexto(char* nomeImpressora, const char* layout, BufferEscrita* saida);

    void montaListaVariaveis(Fila* lista, const char* nome, const char* texto);
    void montaListaVariaveis(Fila* lista, ParametrosDocumento* p);

    // The queries and the drawer end within LIMITE_CONSULTA_MS of the call
    // (printing/impressora.h), the wait for idle printers included, whatever
    // the printer does.
    // Heap texts the caller frees; NULL while the printers stay busy.
    char* obtemModeloImpressora(char* nome);
    char* obtemVersaoFirmwareImpressora(char* nome);
    char* obtemStatusImpressora(char* nome);
    char* obtemNomeFabricanteImpressora(char* nome);
    int abrirGaveta(char* nome, int pino, int tempoLigado, int tempoDesligado);

    // Polls of the busy counter before giving up, and their pause.
    static const int ESPERAS_OCIOSA = 120;
    static const unsigned long PAUSA_OCIOSA_MS = 200;

private:
    // Polls the busy counter up to ESPERAS_OCIOSA times, and not past prazo
    // (an instant of agoraMilissegundos(); 0: none).
    bool aguardaOciosa(const char* operacao, const char* mensagem, int64_t prazo = 0);
    char* consulta(char* nome, const char* operacao, int qual);
    std::string caminhoLayoutImpressora(char* nomeImpressora, bool cancelamento);

    TravaComPrazo trava;
    Fila* impressoras;   // Impressora*, owned
    char padrao[64];
    std::mutex travaConfig;   // padrao and logotipo
    RegistroFork aposFork{[this] { trava.refazNoFilho(); recriaNoFilho(travaConfig); }};
    char* logotipo;
};

#endif
