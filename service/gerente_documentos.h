#ifndef KOVRENA_SERVICE_GERENTE_DOCUMENTOS_H
#define KOVRENA_SERVICE_GERENTE_DOCUMENTOS_H

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/apos_fork.h"
#include "ledger/gerencia_grupos.h"
#include "ledger/grupo_documentos.h"
#include "printing/sinais_servico.h"
#include "service/envio_documentos.h"

class BufferEscrita;
class ComunicaDispositivo;
class Configura;
class DocumentoGeral;
class DocumentoRecibo;
class ImprimeDocumento;
class ControleContingencia;
class Parametro;
class RegistroConsultas;
struct TrabalhosRecibo;

// The document manager: the pending store, the routing of each batch to its
// communicator, the emission engine, the numbering pass-throughs of the C
// facade and the deferred cloud-query marks.
//
// Lock order: store mutex, then emission mutex, then a group's mutex, then
// the queue locks. Inside the emission mutex: the sequence controllers, the
// configuration store, the log. Nothing takes the emission mutex and then the
// store mutex. The emission mutex spans numbering, build and the ledger's
// commit: an emission's wait on the service, a device or a printer lets it
// go (foundation/espera_externa.h), so other emissions go on meanwhile.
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

    GerenteDocumentos();
    ~GerenteDocumentos();
    GerenteDocumentos(const GerenteDocumentos&) = delete;
    GerenteDocumentos& operator=(const GerenteDocumentos&) = delete;

    // Start (and restart): the pending store, the print manager, the
    // contingency window, and every deferred query marked again.
    void inicia(ImprimeDocumento* impressao, ControleContingencia* contingencia);

    // The communicator for a batch whose first document this is (caller
    // owns it); NULL for a NULL document or a company of no country.
    GerenteComunica* buscaDestino(DocumentoGeral* documento);
    void ConfiguraDiretorioDocumentos(char* lista);
    int ConfiguraImpressora(Configura* naoUsado);

    // Last NFC-e number stored for a series; 0 for a series outside 1..999,
    // -1 when the stored number could not be read.
    int obtemUltimoSequencialNFCeEmitido(const char* cnpj, int ambiente, int serie);
    // Stores the last NFC-e number of a series: 0 stored, 1 not (also for
    // arguments out of range). Serialised with the emissions, so a define
    // never falls between a number's proposal and its recording.
    int defineSequencialNFCeEmitir(const char* cnpj, int ambiente, int serie, int numero);

    // The emission engine (the command path and the resend pass).
    GerenteComunica* enviaListaDocumentos(Fila* lista, bool imprime, bool reenvio);
    // 1 stored (or already there), -1 not.
    int inserePendente(char* nome, char* dados, char* parametros);
    int inserePendente(DocumentoGeral* documento);

    // Reply of the manager's own commands.
    const char* mensagem_resultado();
    int codigoResultado() const { return resultadoCodigo; }
    void defineResultado(int codigo, const char* texto);
    // The resend pass's reply: its records (status and returned document,
    // whose text the manager takes) in order, then the reply built from the
    // result code, mensagem_resultado and the records: the Paraguayan JSON
    // (in Spanish) when the documents it answers are Paraguayan receipts,
    // the Brazilian MensagemItem when they are Brazilian; without documents,
    // that of the country whose document stopped the pass, else the
    // configured company's. 1 built, 0 not (no text is left then). The pass
    // calls these under the store mutex.
    // A record belongs to the pending folder it was settled in (pasta; empty:
    // the folder in force): only a pass over that folder reports it, so an
    // outcome of one base folder never reaches a reply of another. guardado:
    // the record's copy in that folder's outbox (guardaAutorizado), when it
    // has one: whichever reply reports it first removes it, and a record
    // whose copy is gone was reported by another process's reply. livro:
    // the ledger row that keeps it instead when no outbox could
    // (guardaRetornoEntregue), dropped once the caller has the reply.
    void anexaResultado(int status, char* documento, const std::string& pasta = std::string(),
                        const std::string& guardado = std::string(), const std::string& livro = std::string());
    // Records of the folder in force.
    int quantidadeResultados();
    // Records kept in memory for a reply, across folders: past it the
    // oldest with an outbox or ledger copy goes (that copy still reaches the
    // next reply), else the oldest. A host that leaves the resend to the
    // housekeeping would otherwise keep every receipt for ever. Tests lower it.
    size_t maximoResultados = 1000;
    // Drops every record, of every folder.
    void limpaResultados();
    int prepara_retorno();
    // End of a resend pass: with records, code 100 "Documentos processados"
    // ("Documentos procesados" in a Paraguayan reply), the reply built and
    // the records deleted. A pass without records leaves no reply (an
    // earlier pass's reply never stands for this one), unless it stopped
    // because the service was not reached: then code 999 with that cause and
    // no documents, in the shape of paisFalha (the stopped document's
    // country: 1 Brazil, 2 Paraguay; 0 the configured company's).
    // The records include the folder's outbox: outcomes settled after their
    // host's reply, by any process (guardaAutorizado). Each outbox file goes
    // once a reply carries it; *relatados (optional) receives their paths.
    int concluiRetornoReenvio(const std::string& falhaServico = std::string(), int paisFalha = 0,
                              std::vector<std::string>* relatados = nullptr);
    // Heap copy of the last reply (caller frees), NULL when none; takes the
    // store mutex.
    char* copiaRetorno();
    // Local offset from UTC in whole hours, without sign.
    static int fusoHorario();

    std::mutex& mutexPendentes() { return mtxPendentes; }
    std::mutex& mutexEmissao() { return mtxEmissao; }
    GerenciaGrupos& gruposRaiz() { return raizes; }

    // Seams: what prints a receipt (until the print manager exists, nothing
    // does) and what chooses a batch's communicator (buscaDestino by default).
    typedef std::function<int(DocumentoGeral*)> GanchoImpressao;
    typedef std::function<GerenteComunica*(DocumentoGeral*)> FabricaComunicador;
    GanchoImpressao defineGanchoImpressao(GanchoImpressao g);
    FabricaComunicador defineFabricaComunicador(FabricaComunicador f);

    void setConsultasPendentes(int bit);
    void resetConsultasPendentes(int bit);
    int getConsultasPendentes() const;
    bool isConsultaPendente(int bit) const;

    // With a register read, the checks share it (see RegistroConsultas).
    void consultaDataValidadeCertificado(bool forcar, RegistroConsultas* registro = nullptr);
    void consultaDadosEmpresa(bool forcar, RegistroConsultas* registro = nullptr);
    void obtemTabelaCodigosDescricoes();
    void consultaTabelaIBPT();
    void consultaDadosSAT();
    void consultaDadosMFE();
    // The state's current date-time and the first company's stored
    // certificate expiry moment, from geral (heap texts, caller frees).
    char* obtemDataHoraUF(int cUF);
    char* obtemDataValidadeCertificado();

    // Pending-document check of the housekeeping thread: the first call arms
    // the timer, later ones run a resend pass once it is due.
    void verificaDocumentos();
    // One resend pass over at most quantidade stored documents (0 or less:
    // all). Returns the documents this pass delivered (removed from the
    // store as sent), -1 when the pending folder stayed locked. *retorno,
    // when given, receives a heap copy of this pass's own reply (NULL when
    // the pass made none). A pass no caller waits for (housekeeping) keeps
    // what it settled for the next caller's pass to report, and returns
    // PASSAGEM_EM_CURSO at once while another pass of this process runs.
    static constexpr int PASSAGEM_EM_CURSO = -2;
    int processaPendentes(int quantidade, char** retorno = nullptr, bool paraChamador = true);
    // Asks each SAT/MFE device for the sales and cancellations of its
    // companies whose outcome was lost (kept in the ledger of numbers), under
    // the emission lock (let go while a device answers): a coupon found
    // issued goes to the pending store for
    // the export, though no further sale of that device comes. Those of the
    // command port (no company, no activation code kept) wait for its next
    // sale.
    void resolveDispositivosIncertos();
    int quantidadeDocumentosPendentes();
    // 1 XML, 2 JSON, other NULL; heap strings, caller frees.
    char* relatorioPendentes(int formato);
    char* relatorioPendentesErro();
    int quantidadeDocumentosPendentesErro();
    int verificacoesDocumentos() const { return contagemVerificacoes.load(); }

    // The command path's view of the manager.
    GerenteComunica* enviaListaDocumentos(Fila* lista, bool imprime, bool reenvio, int* pais) override;
    ControleContingencia* controleContingencia() override { return contingencia.load(); }
    int paisAtual() override { return paisCorrente.load(); }
    void verificaConsultas() override;
    // Set with the current company, under the emission lock.
    void definePaisAtual(int pais) { paisCorrente.store(pais); }

    // Receipts and printer commands through the print manager. A receipt
    // goes to the printing hook instead when one is installed.
    // pendentes: the receipt's queued jobs go there for the caller to wait
    // for (else they are waited for here when the document asks it).
    int imprimeRecibo(DocumentoGeral* documento, TrabalhosRecibo* pendentes = nullptr);
    // The same outside an emission (the print exports): printing reads the
    // current company, so it waits for the emission lock.
    int imprimeReciboAvulso(DocumentoGeral* documento);
    int adicionaBitmapRecibo(DocumentoGeral* recibo, BufferEscrita* imagem, const char* nome);
    int imprimeTexto(const char* texto);
    int abrirGaveta(char* nome, int pino, int t1, int t2);
    int abrirGaveta(int pino, int t1, int t2) { return abrirGaveta(nullptr, pino, t1, t2); }
    char* obtemModeloImpressora();
    char* obtemVersaoFirmwareImpressora();
    char* obtemStatusImpressora();
    char* obtemNomeFabricanteImpressora();
    DocumentoGeral* reciboErroGenerico(DocumentoGeral* documento);
    int imprimeAlertas();
    ImprimeDocumento* gerenteImpressao() { return impressao; }

private:
    // The engine's steps (service/etapas_envio.h).
    friend class EnvioLista;
    // Clears a deferred-query mark; true when it was set.
    bool tomaConsultaPendente(int bit);
    GerenteComunica* criaComunicador(DocumentoGeral* documento);
    // The engine; *pais, when given, gets the batch's country before the
    // lock is let go.
    GerenteComunica* enviaLista(Fila* documentos, bool imprimir, bool reenvio, int* pais);
    int imprimeReciboDocumento(DocumentoGeral* documento, TrabalhosRecibo* pendentes = nullptr);
    // Keeps a device's issued (or refused, for export) CF-e of a receipt in
    // the pending store for the export to the cloud; false when not kept.
    bool guardaCFeDispositivo(DocumentoRecibo* recibo);
    // Gives a device's communicator the outbox where coupons settled after
    // their host's reply wait (ComunicaDispositivo::setCuponsResolvidos).
    void defineCuponsResolvidos(ComunicaDispositivo* comunicador);
    int gravaPendenteVerificado(DocumentoGeral* copia, GerenteComunica* com, DocumentoGeral* enviado,
                                const char* oque);
    // A stored DE about to be sent again (the resend pass's one document):
    // one marked as sent is asked for by its CDC first; the answer when it
    // must not be sent (known: its receipt; indefinite, no answer, or a mark
    // that could not be made: kept), NULL to send it.
    GerenteComunica* situacaoAntesDoReenvio(Fila* documentos);
    // Keeps a DE of unknown outcome in the pending folder, marked as sent.
    void guardaDEIncerto(DocumentoGeral* copia);

    std::mutex mtxPendentes;   // A
    std::mutex mtxEmissao;     // B
    GerenciaGrupos raizes;
    GrupoDocumentos grupoPendentes;
    ImprimeDocumento* impressao = nullptr;   // made by the first start, owned
    unsigned long long proximoReenvio = 0;
    unsigned long long intervaloReenvio = 300;
    int resultadoCodigo = 0;
    char* resultadoTexto = nullptr;
    char* retornoTexto = nullptr;
    Fila* resultados;   // of Parametro*, owned: the records of the reply being built
    // Records waiting for a pass over their folder, in order, with that
    // folder and their outbox copy (see anexaResultado).
    struct ResultadoDaPasta {
        std::string pasta;
        Parametro* registro;
        std::string guardado;
        std::string livro;
    };
    std::vector<ResultadoDaPasta> resultadosPorPasta;
    // Outbox files the reply being built carries, and their (device, inode).
    std::vector<std::string> guardadosDoRetorno;
    std::set<std::pair<unsigned long long, unsigned long long>> arquivosDoRetorno;
    // Ledger rows the reply being built carries (see anexaResultado).
    std::vector<std::string> livrosDoRetorno;
    std::string pastaEmVigor();
    void recolheResultadosDaPasta();
    // The outbox files of the folder in force that no record names yet.
    void recolheGuardados();
    // The reply's country (see prepara_retorno).
    int paisDoRetorno();
    int paisFalhaReenvio = 0;
    std::mutex mtxGanchos;
    RegistroFork aposFork{[this] { recriaNoFilho(mtxPendentes); recriaNoFilho(mtxEmissao); recriaNoFilho(mtxGanchos); }};
    GanchoImpressao ganchoImpressao;
    FabricaComunicador fabricaComunicador;
    std::atomic<unsigned int> consultasPendentes{0};
    std::atomic<int> contagemVerificacoes{0};
    // Swapped by a restart while the command path reads it.
    std::atomic<ControleContingencia*> contingencia{nullptr};
    std::atomic<int> paisCorrente{0};
};

// The process's document manager, built on first use.
GerenteDocumentos& gerenteGlobal();
#define gerente (gerenteGlobal())

#endif
