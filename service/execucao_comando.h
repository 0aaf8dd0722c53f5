#ifndef KOVRENA_SERVICE_EXECUCAO_COMANDO_H
#define KOVRENA_SERVICE_EXECUCAO_COMANDO_H

#include <stddef.h>

#include <string>

#include <libxml/xpath.h>

class DocumentoGeral;
class DocumentoXML;
class Fila;

// One request or result record of a command execution.
class Parametro {
public:
    Parametro();
    ~Parametro();
    Parametro(const Parametro&) = delete;
    Parametro& operator=(const Parametro&) = delete;

    // Copy of the first tamanho bytes (the whole text when 0), terminated.
    void insereDado(const char* texto, size_t tamanho);
    // Takes texto, a heap text (NULL: none).
    void tomaDado(char* texto);

    char tipo[128];
    char* dado;        // the request text (owned)
    int codigo;        // 1 at construction
    char* documento;   // the result text (owned), NULL when none
    DocumentoXML* analise;   // the parse of the document in dado, when its sender made one (owned)
    // On an emission's result: the document it answers, by type, number and
    // key (owned, NULL when none), for whoever must name it without its reply.
    char* resumo;
};

// One row of the command table.
struct Comando {
    const char* nome;
    int (*processa)(void*);
    int (*identifica)(char*, size_t);
};

extern const Comando listaComandos[7];
// The first row of that name; NULL when none (or for NULL).
const Comando* busca_comando_nome(const char* nome);
// The row of a bare request, given its parse: the first whose recogniser
// would accept the request's text ("documento" when no other does).
const Comando* reconheceComando(xmlDocPtr doc);

// One run of one command: request records in, result records and the reply
// text out. Belongs to the thread that made it.
class ExecucaoComando {
public:
    ExecucaoComando();
    ~ExecucaoComando();
    ExecucaoComando(const ExecucaoComando&) = delete;
    ExecucaoComando& operator=(const ExecucaoComando&) = delete;

    void insere_descricao(const char* texto);
    // 1 when there is no command to run; else 0 after running the handler.
    // Without a command, or for a row without handler, the code is 1.
    int processa_comando();
    // The description, else the standard text of the code, else NULL.
    const char* mensagem_resultado();
    // Builds textoRetorno from the code, description and result records.
    void prepara_retorno();

    xmlXPathContextPtr documentoXML;   // parsed request of the command port (owned)
    // The request record whose text is that whole request (not owned):
    // its handler reads the parse above instead of parsing it again.
    Parametro* registroDoPedido;
    bool validado;
    const Comando* comando;
    Fila* parametros;    // of Parametro*, owned
    Fila* resultados;    // of Parametro*, owned
    int codigo;
    char* textoRetorno;
    char* descricao;
    // Country of the reply: the batch company's for "documento", -1 for the
    // current company when the reply is built.
    int pais;
    // The reply stays in the library (its own cloud queries, which store the
    // certificate and the CSC): relayed answers keep their secrets. Every
    // other reply leaves the process and carries none.
    bool respostaInterna;
    // Country of the reply when neither names one (no emission yet, or a
    // batch without company): 0 builds no reply; the command port gives the
    // configured company's, so that it answers every request.
    int paisPadrao;

private:
    char* retornoParaguai(int codigoRetorno);
    char* retornoBrasil(int codigoRetorno);
};

// The document a result answers as "<type> numero <n> chave <key>" (what
// is known of it); "" for NULL.
std::string resumoDocumento(DocumentoGeral* documento);

// Country of the company the settings name: 2 (Paraguay) when only a RUC is
// configured, else 1 (Brazil, also when none is).
int paisEmpresaConfigurada();

// Standard text of a result code; NULL for codes without one.
const char* texto_codigo_resultado(int codigo);

// The Brazilian MensagemItem reply of a code, its description (NULL: the
// code's standard text) and result records (Fila of Parametro*, may be NULL),
// in "RETORNO_FORMATO" form: 1 the bare documents, 3 joined text, any other
// the canonical XML. Heap text (caller frees); NULL when it cannot be written.
char* retornoMensagemItem(int codigo, const char* descricao, Fila* resultados, long formato);

// The Paraguayan reply of a code, its description (NULL: the code's standard
// text, in Spanish) and result records (may be NULL): {"Encabezado": ...,
// "ListadoDocumentos": [...]}, the list left out for codes 0 and 999, records
// without a document skipped. Heap text (caller frees).
char* retornoMensagemPY(int codigo, const char* descricao, Fila* resultados);

// The fiscal-device calls of "enviar_sat". Each call gets its own object.
class ChamadaSAT {
public:
    virtual ~ChamadaSAT() {}
    virtual void setGeradorNumeroRandomico(int (*gerador)()) = 0;
    // The device's answer as a heap text (caller frees), NULL when none.
    virtual char* venda(const char* dados, const char* codAtivacao) = 0;
    virtual char* cancelamento(const char* chave, const char* dados, const char* codAtivacao) = 0;
    virtual char* consultarStatusOperacional(const char* codAtivacao) = 0;
    // Why the last call gave NULL (a sale of unknown outcome, or no device),
    // for the reply; NULL when there is nothing to say.
    virtual const char* motivoSemResposta() const { return nullptr; }
};
typedef ChamadaSAT* (*FabricaChamadaSAT)();
// Replaces the maker of device calls (NULL restores the library's own, which
// calls the SAT vendor library of "DLLSAT"); returns the previous one.
FabricaChamadaSAT defineFabricaChamadaSAT(FabricaChamadaSAT fabrica);

// Handlers and recognisers of the table.
int ping_processa(void* execucao);
int enviar_sat_processa(void* execucao);
int configura_processa(void* execucao);
int log_processa(void* execucao);
int uf_processa(void* execucao);
int documento_processa(void* execucao);
int ping_identifica(char* texto, size_t tamanho);
int enviar_sat_identifica(char* texto, size_t tamanho);
int configura_identifica(char* texto, size_t tamanho);
int log_identifica(char* texto, size_t tamanho);
int uf_identifica(char* texto, size_t tamanho);
int documento_identifica(char* texto, size_t tamanho);

#endif
