#ifndef KOVRENA_SERVICE_GERENTE_DOCUMENTOS_H
#define KOVRENA_SERVICE_GERENTE_DOCUMENTOS_H

#include <atomic>

class ImprimeDocumento;
class ControleContingencia;

// Busy counter of the printer threads: above 0 while one of them prints.
extern std::atomic<int> servicoImpressao;

// The document manager. This holds what start-up, housekeeping and the
// configuration entry points need of it today: the deferred cloud-query marks
// and the operations they reach. Routing, emission, the pending store and the
// printers join it with their own subsystems; until then each such operation
// answers its failure result.
class GerenteDocumentos {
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

    // Printer commands: 0 while no printer can take them.
    int imprimeTexto(char* texto);
    int abrirGaveta(char* nome, int pino, int t1, int t2);

private:
    std::atomic<unsigned int> consultasPendentes{0};
    std::atomic<int> contagemVerificacoes{0};
    ControleContingencia* contingencia = nullptr;
};

// The process's document manager, built on first use.
GerenteDocumentos& gerenteGlobal();
#define gerente (gerenteGlobal())

#endif
