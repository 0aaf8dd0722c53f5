#ifndef KOVRENA_STANDINS_SERVICO_NUVEM_H
#define KOVRENA_STANDINS_SERVICO_NUVEM_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificados_teste.h"
#include "servidor_http.h"

// The cloud emission service as the library sees it, over HTTPS on the
// loopback interface (its own throw-away authority):
//  - SOAP recepcao.Execute on "/arecepcao.aspx" and "/aconsultadocumentos.aspx",
//    and Importacao.Execute (EmpCNPJ in place of EmpCO) on "/aimportacao.aspx":
//    every request is read as the service would read it (content type,
//    SOAP 1.2 envelope, the five prefixes in order, the header, the digest
//    recomputed with its own MD5 from the company's access key) and answered
//    from a script;
//  - the login on "/oauth2/framework/auth": the request token's HS256
//    signature and claims are checked; tokens or scripted failures answer;
//  - the JSON routes "/aemision.aspx", "/aemisionfw.aspx" and "/aeventos.aspx",
//    that answer 401 to a token it did not issue or revoked, and otherwise
//    record the request and play the route's script; every DE whose body
//    it read is received, however its answer goes (late, cut, garbled);
//  - the Paraguayan document query, GET "/aconsulta.aspx" with the filters
//    in the query string, answered as the service does (see atendeConsultaDE).
namespace standin {

// One SOAP request as the service read it.
struct EnvioSoap {
    std::string caminho;
    std::string tipoConteudo;
    bool envelopeValido = false;   // declaration, SOAP 1.2 envelope, prefixes in order, operation
    std::string erroEnvelope;      // why not
    std::string empPK, empCK, empCO;
    std::string empCNPJ;           // import only
    bool digestConfere = false;    // EmpCK = MD5(access key of EmpPK's company + Documento)
    std::string texto;             // Informacoes/Texto
    std::string documento;         // unescaped, as parsed
    bool temParametros = false;
    std::string parametros;
    std::string corpo;             // the request as sent
};

// One JSON request the service accepted.
struct EnvioJSON {
    std::string caminho;
    std::string autorizacao;
    std::string corpo;
};

// One scripted SOAP answer.
struct RespostaSoap {
    Resposta http;
    // Mensagem/MensagemItem with Codigo, Descricao and one DocumentosItem per
    // receipt (each escaped into its Documento).
    static RespostaSoap codigo(int codigo, const std::string& descricao,
                               const std::vector<std::string>& recibos = {});
    static RespostaSoap bruta(const std::string& corpo, int status = 200);
    static RespostaSoap derrubada();
    RespostaSoap& atraso(int ms) { http.atrasoMs = ms; return *this; }
    // The document reached the authority and was authorised, whatever this
    // answer says (a time-out or a failure behind the service): its key
    // answers a query with the authorisation.
    bool autorizadoNaAutoridade = false;
    RespostaSoap& autorizadoAtras() { autorizadoNaAutoridade = true; return *this; }
};

// A receipt of the service: DocModelo, optional DocXMLBase64 and Situacao.
std::string reciboServico(const std::string& modelo, int sitCodigo, const std::string& descricao,
                          const std::string& docXML = "");
// A processed NF-e text (nfeProc) of model 65 with that cStat, for receipts
// that load as an authorised NFC-e.
std::string nfeProcNFCe(int cStat);

// The service's answer to a request whose keys do not match a company it
// knows (partner key unknown, or the digest not made with its access key):
// a refusal, code 203, that no retry or contingency turns into a sale.
RespostaSoap recusaCredenciais();

// The service's answer to an NF-e or NFC-e it authorises at once: code 100
// and a receipt whose DocXMLBase64 is the processed document (nfeProc: the
// NF-e it received and its protocol, with cStat 100, received now, under a
// protocol number of its own); a request with wrong keys is refused
// (recusaCredenciais).
RespostaSoap autorizaComProcessado(const EnvioSoap& envio);

// The service's NFS-e route: an RPS gets its own outcome, a receipt with
// DocModelo "NFSE", its RPS number and series, the NFS-e number and
// verification code, and SitCodigo 100; a query ("Consulta" of model NFSe)
// gets the receipt of the RPS of that number and series that reached the
// service among anteriores, or code 217 without a document when none did.
RespostaSoap respostaNFSe(const EnvioSoap& envio, const std::vector<EnvioSoap>& anteriores);
// Whether a request carries an RPS (and not a query).
bool ehRPS(const EnvioSoap& envio);

// The NFS-e route as a municipal system behind the cloud behaves: an RPS
// may stay in processing for a while (its send's answer is lost, and its
// query answers 217 "not found" meanwhile), and a second copy of an RPS it
// holds is refused with 539 "RPS já informado" (a receipt naming that RPS),
// or, by a service that does not refuse duplicates, issued again as another
// NFS-e. Otherwise as respostaNFSe. Thread-safe.
class ServicoNFSe {
public:
    enum Duplicado { RECUSA_539, EMITE_DE_NOVO };
    explicit ServicoNFSe(Duplicado duplicado = RECUSA_539) : duplicado(duplicado) {}
    // RPS received from now on stay in processing until concluiProcessamento.
    void processaDevagar(bool devagar);
    // Every RPS in processing is issued.
    void concluiProcessamento();
    // The next RPS sent is handled as the service does (recebido) or never
    // reaches it (not recebido), and answered with r instead.
    void respondeProximoRPS(const RespostaSoap& r, bool recebido = true);
    RespostaSoap responde(const EnvioSoap& envio);
    // Copies of RPS numero that reached it; NFS-e issued for RPS numero.
    int recebidos(int numero) const;
    int emitidas(int numero) const;
    // NFS-e issued beyond the first of each RPS, over all.
    int emitidasDuasVezes() const;

private:
    struct Roteiro {
        RespostaSoap resposta;
        bool recebido;
    };
    const Duplicado duplicado;
    mutable std::mutex mutex;
    bool devagar = false;
    std::deque<Roteiro> roteiro;
    std::map<std::string, int> copias, nfse;   // by "number|series"
    std::map<std::string, EnvioSoap> primeiro;   // the first copy of each
    std::set<std::string> emProcessamento;
};

// The answer document of a Brazilian query (certificate, company, state
// time): the elements given, inside a Documento.
std::string reciboConsulta(const std::string& elementos);
// The certificate and company answers of the example folder
// (servico_certificado.xml, servico_empresa.xml), as reciboConsulta makes
// them; false when a file cannot be read.
bool respostasDeExemplo(const std::string& pasta, std::string* certificado, std::string* empresa);
// The service's answer to a Paraguayan data query (GET on the route its
// override key names): its header with that code, then the members given
// (JSON text without braces, may be empty).
std::string respostaDadosPY(int codigo, const std::string& membros);

// One login as the service checked it.
struct Login {
    bool formatoValido = false;      // body {"token": "..."} and three parts
    bool assinaturaValida = false;   // HS256 with the access key of "sub"
    std::string alg, typ, sub, partnerKey;
    int64_t iat = -1;
    std::string token;               // the request token as received
    std::string corpo;
};

class ServicoNuvem {
public:
    // Makes its certificates in diretorio (must exist).
    explicit ServicoNuvem(const std::string& diretorio);
    ~ServicoNuvem();
    ServicoNuvem(const ServicoNuvem&) = delete;
    ServicoNuvem& operator=(const ServicoNuvem&) = delete;

    bool ativo() const { return servidor && servidor->ativo(); }
    const std::string& erro() const { return mensagemErro; }
    std::string url() const { return servidor ? servidor->url() : ""; }
    const std::string& arquivoCA() const { return certificados.ca; }
    ServidorHTTP& http() { return *servidor; }

    // A company the service knows.
    void empresa(const std::string& cadastro, const std::string& chaveAcesso, const std::string& chaveParceiro);

    // A query by key (a Consulta whose ChaveAcesso holds 44 digits) is
    // answered as the service does, before any script: the processed
    // document (nfeProc with its protocol) for a key it authorised (any
    // answer of code 100 with a receipt of SitCodigo 100 to a document of
    // that key), else a receipt of SitCodigo 217 ("not in the base").
    // Answers queued here are played first (656, a late answer, a lax one).
    void enfileiraConsultaChave(const RespostaSoap& r);
    // Keys it authorised, in order (once each).
    std::vector<std::string> chavesAutorizadas() const;
    // Queries by key it received.
    int consultasChave() const;

    // The service's answer to a Brazilian event, whose request's root is
    // EnvioEvento (a cancellation of Evento/ChaAcesso), Inutilizacao (the
    // voiding of Serie, NumeroInicial to NumeroFinal of ModeloDocumento) or
    // DescartarDocumento (the discard of Numero and Serie): code 100 and one
    // receipt. A cancellation of a key it authorised is registered (135,
    // type 110111, sequence 1, the key and a protocol); of a key it never
    // authorised refused with 217, and a second one of the same key with 573.
    // A voiding is granted (102, a protocol) unless the range holds a number
    // it authorised (241). A discard is registered (135). Wrong keys: 203.
    // Thread-safe; what it registered answers the queries by key (101 for
    // a cancelled key).
    RespostaSoap respostaEventoBR(const EnvioSoap& envio);
    static bool ehEventoBR(const EnvioSoap& envio);

    // SOAP answers, played in order; then the handler, else, for a request
    // with the keys of a company it knows, an event as respostaEventoBR
    // answers it, any other with code 100 and a receipt of SitCodigo 100 (an
    // import: code 100 alone), and for any other the refusal of
    // recusaCredenciais.
    void enfileiraSoap(const RespostaSoap& r);
    void manipulaSoap(std::function<RespostaSoap(const EnvioSoap&)> m);
    std::vector<EnvioSoap> enviosSoap() const;
    void limpaEnviosSoap();

    // Login answers, played in order; then tokens.
    void enfileiraLogin(const Resposta& r);
    std::vector<Login> logins() const;
    // Tokens issued so far (access, refresh), in order.
    std::vector<std::pair<std::string, std::string>> tokens() const;
    // The JSON route refuses every token issued so far.
    void revogaTokens();
    // The JSON route refuses every token (its 401 never goes away).
    void recusaSempre(bool r);
    // Authorization values the JSON routes received, in order.
    std::vector<std::string> autorizacoesJSON() const;
    // Answers of a JSON route, played in order; then "Lote recibido" with an
    // empty list (with processaDE, an emission gets code 100 and the
    // approved receipt of each DE it holds).
    void enfileiraJSON(const std::string& caminho, const Resposta& r);
    std::vector<EnvioJSON> enviosJSON() const;
    // atrasoMs: each such answer leaves that late (the DEs are received
    // at once).
    void processaDE(bool p, int atrasoMs = 0);
    // The events route answers each event of a request as the service
    // does, atrasoMs late, instead of "Lote recibido": a cancelación
    // (CodTipoEvento 1) of a CDC it received, or an inutilización (2), is
    // registered (0600 "Evento registrado correctamente", with
    // CodTipoEvento, CodEstadoEvento 2, a protocol and the CDC or the range);
    // the same event a second time is refused with 4003 (already
    // registered), a cancelación of a CDC it never received with 4002.
    void processaEventos(bool p, int atrasoMs = 0);
    // A DE received stays in processing until concluiProcessamento: its
    // query answers "CDC inexistente" (0420), as the SET's does while a lot
    // is processed, and its send is answered "Lote recibido" with no entry
    // for it.
    void processamentoPendente(bool p);
    // Every DE in processing is processed (approved).
    void concluiProcessamento();
    // A DE whose CDC it received before is refused, "1001 CDC duplicado",
    // and not received again (its first copy stands).
    void recusaCDCRepetido(bool r);
    // processaDE's answer carries, for each DE, the approved receipt of
    // another CDC (the same DE's CDC with its last digits changed).
    void reciboDeOutroCDC(bool r);
    // CDC of every DE received, in order of arrival (a DE sent twice is
    // there twice).
    std::vector<std::string> cdcsRecebidos() const;
    // Approvals given per CDC: a DE received twice, neither refused as a
    // duplicate, is approved twice.
    std::map<std::string, int> aprovacoes() const;
    // Document queries received.
    int consultasDE() const;

private:
    Resposta atendeSoap(const Requisicao& r);
    Resposta atendeLogin(const Requisicao& r);
    Resposta atendeJSON(const Requisicao& r);
    // A query by number, timbrado, expedition point, series and type: code
    // 100 and the receipt of each DE received under them, or code "0420"
    // ("CDC inexistente") and an empty list when none was. Queued answers
    // of "/aconsulta.aspx" come first. Under the mutex.
    Resposta atendeConsultaDE(const Requisicao& r);
    // The receipt of one Paraguayan event (see processaEventos). Under the mutex.
    nlohmann::json reciboEventoPY(const nlohmann::json& evento);

    CertificadosTeste certificados;
    std::string mensagemErro;
    std::unique_ptr<ServidorHTTP> servidor;

    mutable std::mutex mutex;
    std::map<std::string, std::string> acessoPorParceiro;
    std::map<std::string, std::pair<std::string, std::string>> chavesPorCadastro;   // access, partner
    std::deque<RespostaSoap> filaSoap;
    std::deque<RespostaSoap> filaConsultaChave;
    std::map<std::string, EnvioSoap> autorizados;   // key -> the request it authorised
    std::set<std::string> canceladosBR;             // keys whose cancellation it registered
    std::set<std::string> eventosPY;                // events registered (type and CDC or range)
    int protocolosEvento = 0;
    std::vector<std::string> ordemAutorizados;
    int numeroConsultasChave = 0;
    std::function<RespostaSoap(const EnvioSoap&)> manipulador;
    std::vector<EnvioSoap> envios;
    std::deque<Resposta> filaLogin;
    std::vector<Login> registroLogins;
    std::vector<std::pair<std::string, std::string>> emitidos;
    std::set<std::string> validos;
    bool recusar = false;
    std::vector<std::string> autorizacoes;
    std::map<std::string, std::deque<Resposta>> filaJSON;
    std::vector<EnvioJSON> registroJSON;
    bool processarDE = false;
    int atrasoProcessaDE = 0;
    bool processarEventos = false;
    int atrasoProcessaEventos = 0;
    std::vector<std::pair<std::string, std::string>> desRecebidos;   // CDC, IdDocumento (JSON text)
    bool processamentoPendentes = false;
    std::set<std::string> emProcessamento;   // CDCs received and not processed yet
    bool recusarRepetido = false;
    bool outroCDC = false;
    int numeroConsultasDE = 0;
};

}  // namespace standin

#endif
