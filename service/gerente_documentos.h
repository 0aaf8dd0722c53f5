#ifndef KOVRENA_SERVICE_GERENTE_DOCUMENTOS_H
#define KOVRENA_SERVICE_GERENTE_DOCUMENTOS_H

#include <atomic>

#include "service/envio_documentos.h"

class DocumentoGeral;
class ImprimeDocumento;
class ControleContingencia;

// Busy counter of the printer threads: above 0 while one of them prints.
extern std::atomic<int> servicoImpressao;

// The document manager. This holds what start-up, housekeeping and the
// configuration entry points need of it today: the deferred cloud-query marks
// and the operations they reach. Routing, emission, the pending store and the
// printers join it with their own subsystems; until then each such operation
// answers its failure result.
class GerenteDocumentos : public EnvioDocumentos {
public:
    // Deferred-query bit numbers.
    enum {
        CONSULTA_CERTIFICADO = 0,
        CONSULTA_EMPRESA = 1,
        CONSULTA_IBPT = 3,
        CONSULTA_SAT = 4,
        CONSULTA_MFE = 5,
        CONSULTA_TABELAS = 6,
    };

    GerenteDocumentos() {}
    GerenteDocumentos(const GerenteDocumentos&) = delete;
    GerenteDocumentos& operator=(const GerenteDocumentos&) = delete;

    // Start (and restart): keeps the contingency window, marks every deferred query.
    void inicia(ImprimeDocumento* impressao, ControleContingencia* contingencia);

    void setConsultasPendentes(int bit);
    void resetConsultasPendentes(int bit);
    int getConsultasPendentes() const;
    bool isConsultaPendente(int bit) const;

    void consultaDataValidadeCertificado(bool forcar);
    void consultaDadosEmpresa(bool forcar);
    void obtemTabelaCodigosDescricoes();
    void consultaTabelaIBPT();
    void consultaDadosSAT();
    void consultaDadosMFE();

    // Pending-document check of the housekeeping thread.
    void verificaDocumentos();
    int verificacoesDocumentos() const { return contagemVerificacoes.load(); }

    // The command path's view of the manager. Emission is not part of this
    // build: no communicator, country 0, so every caller keeps its fallback.
    GerenteComunica* enviaListaDocumentos(Fila* lista, bool imprime, bool reenvio, int* pais) override;
    ControleContingencia* controleContingencia() override { return contingencia; }
    int paisAtual() override { return paisCorrente.load(); }
    // Set with the current company, under the emission lock.
    void definePaisAtual(int pais) { paisCorrente.store(pais); }

    // Printer commands: 0 while no printer can take them.
    int imprimeRecibo(DocumentoGeral* documento);
    int imprimeTexto(char* texto);
    int abrirGaveta(char* nome, int pino, int t1, int t2);

private:
    std::atomic<unsigned int> consultasPendentes{0};
    std::atomic<int> contagemVerificacoes{0};
    ControleContingencia* contingencia = nullptr;
    std::atomic<int> paisCorrente{0};
};

// The process's document manager, built on first use.
GerenteDocumentos& gerenteGlobal();
#define gerente (gerenteGlobal())

#endif
