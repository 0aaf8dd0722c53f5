#ifndef KOVRENA_TRANSMISSION_COMUNICA_SAT_H
#define KOVRENA_TRANSMISSION_COMUNICA_SAT_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "transmission/gerente_comunica.h"

class BibliotecaDispositivo;
class DocumentoGeral;
class DocumentoRecibo;

// First session number of a send, process-wide (the command server's
// threads included): the clock's seconds, but always above the last number
// handed out, so two sends in one second never share one. Computed in 64
// bits; the binding reduces it for the vendor. The shifts after answer 6097
// stay with their send.
int64_t novaSessaoDispositivo();

// A device answer split at '|' (a trailing empty field dropped).
std::vector<std::string> camposRespostaDispositivo(const char* resposta);
// A whole decimal integer ("6000x" is not one): false otherwise.
bool inteiroCampo(const std::string& campo, long* valor);

// What the SAT and MFE communicators share: the send loop with its retries
// on a busy session (6097), and the batch that turns each answer into a
// receipt and a result item.
class ComunicaDispositivo : public GerenteComunica {
public:
    ~ComunicaDispositivo() override;
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*gerador)()) override { geradorSessao = gerador; }
    bool usaServico() const override { return false; }

    int geraNumeroRandomico();
    // Reads "DLLSAT" / "DLLMFE" and makes a fresh binding with it, with the
    // deadline of "TEMPO_LIMITE_DISPOSITIVO".
    void iniciaBiblioteca();

    // Whether the last sale of enviaLoop ended unknown (and its session).
    bool vendaIncerta() const { return incerta; }
    // What the last call's missing answer means for the caller: the sale is
    // unknown (not to be emitted again), or nothing reached the device.
    const char* motivoSemResposta() const {
        if (incerta && ultimaOperacao == CANCELAMENTO) return perfil.msgCancelamentoDesconhecido;
        if (incerta) return perfil.msgItemDesconhecida;
        return perfil.msgItemSemResposta;
    }
    // Settles the kept unknown sales and cancellations of this device and
    // the current company by asking the device (no new sale goes): each one
    // found issued is kept through the guardaEmitido hook. The caller holds
    // the emission lock, as for any device call of a batch.
    void resolvePendentes();
    // Where coupons settled after their host's reply wait for a host, by the
    // sale's name (nomeVendaIncerta): guarda keeps one (the receipt a reply
    // carries) for the next resend reply, durably; toma hands over and takes
    // out the one kept under a name (false: none). Set by the document
    // manager; without them such a coupon is kept for the export only.
    void setCuponsResolvidos(std::function<bool(const std::string&, const std::string&)> guarda,
                             std::function<bool(const std::string&, std::string*)> toma) {
        guardaResolvido = std::move(guarda);
        tomaResolvido = std::move(toma);
    }

protected:
    enum Operacao { VENDA, CANCELAMENTO, STATUS };
    struct Perfil {
        const char* classe;             // "ComunicaSAT"
        const char* chaveBiblioteca;    // "DLLSAT"
        const char* chaveExportacao;    // "EXPORTAR_XML_CFESAT_REJEITADO"
        const char* logInicio;          // "ComunicaSAT::executa - iniciando"
        const char* logFim;             // NULL: none
        const char* msgEmitido;         // "Emitido em contingencia no S@T"
        const char* msgErro;            // "Erro de emissao no S@T"
        const char* msgSemResposta;     // "Falha de emissao em contingencia no SAT"
        const char* msgItemSemResposta; // "Sem comunicacao com SAT"
        const char* msgDesconhecida;    // batch message of an unknown sale
        const char* msgItemDesconhecida;
        const char* msgCancelamentoDesconhecida;   // batch message of an unknown cancellation
        const char* msgCancelamentoDesconhecido;
        const char* cUF;                // "35"
        uint32_t tipoVenda, tipoCancelamento;
        bool mfe;
    };
    explicit ComunicaDispositivo(const Perfil& perfil);

    // The send loop; the answer belongs to the binding (valid until the next
    // call of this communicator), NULL when none.
    char* enviaLoop(const char* operacao, Operacao tipo, const char* codigoAtivacao, const char* chave,
                    const char* dados);
    virtual BibliotecaDispositivo* novaBiblioteca(const char* caminho) = 0;

private:
    enum Desfecho { EMITIDA, NAO_EMITIDA, DESCONHECIDA };
    char* enviaDocumento(DocumentoGeral* d, const char* codigoAtivacao);
    std::string rejeitadoParaExportacao(DocumentoGeral* d, int codigo, const std::string& mensagem);
    // Asks the device what became of a sale's (or a cancellation's)
    // session; *resposta (EMITIDA) is its own answer as the device repeats it.
    // An answer that is another session's tells nothing of this one.
    Desfecho consultaSessao(const char* operacao, Operacao tipo, const char* codigoAtivacao, int64_t sessao,
                            std::string* resposta);
    // The kept unknown sales and cancellations of this device and company,
    // asked again, each by its own session: one found issued is kept
    // through the guardaEmitido hook. A sale is its session, never its
    // content: a request like an unknown one is another sale.
    void resolveIncertas(const char* codigoAtivacao);
    class RegistroSessao;
    // An issued coupon's answer: the coupon kept (guardaEmitido) before the
    // session's record goes; not kept, the record stays for settlement.
    void guardaAntesDoRegistro(Operacao tipo, const char* resposta, RegistroSessao& registro);
    // The same sale (or cancellation) handed in before: its coupon settled
    // since (resolvida, reciboResolvido) or its record still unknown
    // (incerta). True when it must not reach the device.
    bool mesmaVendaAnterior(const char* operacao, Operacao tipo, const char* chave, const char* dados);
    // What enviaLoop does after a sale's or cancellation's answer: return
    // it, stop, try again, or try again on another session.
    enum Passo { DEVOLVE, ENCERRA, REPETE, OUTRA_SESSAO };
    // The steps of executa for one document (codigoAtivacao NULL: no company).
    struct Item;
    void respondeDocumento(DocumentoGeral* d, const char* codigoAtivacao, bool exportar);
    void leRespostaDispositivo(DocumentoGeral* d, const char* resposta, Item& item);
    Passo leVenda(const char* operacao, Operacao tipo, const char* codigoAtivacao, bool semResposta, int64_t& sessao,
                  char*& resposta, RegistroSessao& registro, int& restantes);

    Perfil perfil;
    BibliotecaDispositivo* biblioteca;
    int (*geradorSessao)();
    bool incerta = false;
    Operacao ultimaOperacao = STATUS;
    std::string respostaConsultada;   // a sale's answer read back from its session
    bool resolvida = false;           // the last call answered from a coupon settled earlier
    std::string reciboResolvido;      // that coupon's receipt
    std::function<bool(const std::string&, const std::string&)> guardaResolvido;
    std::function<bool(const std::string&, std::string*)> tomaResolvido;
    // The company of the batch (set by executa): whose unknown sales these are.
    std::string cnpjEmissor;
    int ambienteEmissor = 0;
};

class ComunicaSAT : public ComunicaDispositivo {
public:
    ComunicaSAT();

    char* venda(const char* dados, const char* codigoAtivacao) { return enviaDocumentoSAT(dados, codigoAtivacao); }
    char* enviaDocumentoSAT(const char* dados, const char* codigoAtivacao);
    char* cancelamento(const char* chave, const char* dados, const char* codigoAtivacao) {
        return enviaCancelaSAT(chave, dados, codigoAtivacao);
    }
    char* enviaCancelaSAT(const char* chave, const char* dados, const char* codigoAtivacao);
    char* consultarStatusOperacional(const char* codigoAtivacao) {
        return enviaConsultarStatusOperacionalSAT(codigoAtivacao);
    }
    char* enviaConsultarStatusOperacionalSAT(const char* codigoAtivacao);

protected:
    BibliotecaDispositivo* novaBiblioteca(const char* caminho) override;
};

class ComunicaMFE : public ComunicaDispositivo {
public:
    ComunicaMFE();

    // With the current company's MFE activation code.
    char* enviaDocumentoMFE(const char* dados);
    char* enviaCancelaMFE(const char* chave, const char* dados);

protected:
    BibliotecaDispositivo* novaBiblioteca(const char* caminho) override;
};

#endif
