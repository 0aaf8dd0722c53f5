#include "transmission/comunica_kovrena.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/chaves_configuracao.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/proxy_config.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "documents/recibo_rps.h"
#include "foundation/documento_xml.h"
#include "foundation/elemento.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "transmission/endereco_api.h"
#include "transmission/envia_http_new.h"
#include "transmission/kovrena_execute_curl.h"
#include "transmission/recusa_credenciais.h"

namespace {

const char* const ERRO_COMUNICACAO = "Erro de comunicação";
const char* const PROCESSADOS = "Documentos processados";
const char* const RECIBO_INVALIDO = "Recibo inválido no retorno do Kovrena";

// No company for the document: the reply names why (the folder, the
// environment, the issuer), rather than blaming the configuration.
std::string empresaNaoConfigurada(DocumentoGeral* d) {
    if (tipoParaguaio(d->tipo())) return empresaNoConfiguradaPY(d);
    return geral.motivoEmpresaNaoConfigurada(d->CNPJ(), d->ambiente(), d->campoEmitenteAusente());
}

// A receipt's code that says the authority was not reached (its time-out,
// its contingency, its 999): a code the answer table has a pass that did
// not reach the service leave as its own.
bool autoridadeForaDoAr(int codigo) {
    RespostaLida lida;
    lida.codigo = codigo;
    return codigo != 0 && desfecho(Estrada::FORA_DO_AR, lida).codigo == codigo;
}

// The outcome of one call (one document).
struct Chamada {
    int status = GerenteComunica::STATUS_NAO_PROCESSADO;
    bool temCodigo = false;     // the call set the batch code and message
    int codigo = 0;
    std::string mensagem;
    bool temMensagem = false;
    bool comunicou = true;      // false: the service was not reached
    std::string falha;          // then: "Erro de comunicação" with address and cause
    std::vector<ItemRetorno*> itens;       // first: the document's answer
    std::vector<ItemRetorno*> excedentes;  // answers without a document
};

// The host needs to know which address failed and why (refused, TLS, name).
std::string erroComunicacao(const char* motivo) {
    std::string r = ERRO_COMUNICACAO;
    if (motivo && *motivo) r.append(": ").append(motivo);
    return r;
}

const char* erroComunicacao(const Chamada& c) {
    return c.falha.empty() ? ERRO_COMUNICACAO : c.falha.c_str();
}

void defineCodigo(Chamada& c, int codigo, const char* mensagem) {
    c.temCodigo = true;
    c.codigo = codigo;
    c.temMensagem = mensagem != nullptr;
    c.mensagem = mensagem ? mensagem : "";
}

ItemRetorno* itemErro(DocumentoGeral* d, DocumentoGeral* recibo) {
    ItemRetorno* item = new ItemRetorno(recibo, d->codigoErro(), d->mensagemErro());
    return item;
}

// A refused document keeps its error; its item carries the error receipt.
ItemRetorno* recusa(DocumentoGeral* d) {
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaKovrena::executa - detectado erro no documento - erro=%d-%s",
                d->codigoErro(), d->mensagemErro() ? d->mensagemErro() : "");
    return itemErro(d, d->reciboErro());
}

// One returned receipt as an item, and the status it leads to.
// enviado: the document sent, whose copy an authorised document carries.
ItemRetorno* leRecibo(Elemento* filho, DocumentoXML* enviado, int tpEmis, int& status, bool& invalido) {
    const char* texto = filho->dados();
    DocumentoRecibo* recibo = nullptr;
    if (texto && *texto) {
        recibo = new DocumentoRecibo();
        // The text passes to the receipt: nothing reads it here after.
        recibo->tomaDados(filho->soltaDados(), enviado);
        // Read at the load, the situation needs no tree (well-formed text).
        if (!recibo->docXML() || (!recibo->situacaoLida() && !recibo->docXML()->docXML())) {
            delete recibo;
            recibo = nullptr;
        }
    }
    if (!recibo) {
        // Code 0 would read as a success to the resend, which then drops the
        // stored document.
        Logger.loga(Log::APP, Log::ERRO, 2, "ComunicaKovrena::executa - recibo vazio ou ilegivel no retorno");
        invalido = true;
        return new ItemRetorno(nullptr, 999, RECIBO_INVALIDO);
    }
    DocumentoXML* x = recibo->docXML();
    const bool lida = recibo->situacaoLida();
    auto consulta = [&](DocumentoRecibo::CampoSituacao c, const char* expressao) -> const char* {
        return lida ? recibo->campoSituacao(c) : x->xpath("%s", expressao);
    };
    std::string codigoTexto, descricao, modelo;
    bool temDescricao = false;
    if (const char* v = consulta(DocumentoRecibo::SIT_CODIGO, "//Situacao/SitCodigo")) codigoTexto = v;
    else if (const char* v2 = consulta(DocumentoRecibo::DOC_SIT_CODIGO, "//DocSitCodigo")) codigoTexto = v2;
    if (const char* v = consulta(DocumentoRecibo::SIT_DESCRICAO, "//Situacao/SitDescricao")) {
        descricao = v;
        temDescricao = true;
    } else if (const char* v2 = consulta(DocumentoRecibo::DOC_SIT_DESCRICAO, "//DocSitDescricao")) {
        descricao = v2;
        temDescricao = true;
    }
    if (const char* v = consulta(DocumentoRecibo::DOC_MODELO, "//DocModelo")) modelo = v;
    const int c = atoi(codigoTexto.c_str());
    const int k = recibo->tipoRecibo();
    ItemRetorno* item = new ItemRetorno(recibo, c, temDescricao ? descricao.c_str() : nullptr);

    if (k == DocumentoRecibo::RECIBO_NFSE && c == 104 && status == GerenteComunica::STATUS_PROCESSADO)
        status = GerenteComunica::STATUS_CONTINGENCIA_LOCAL;
    if (k == DocumentoRecibo::RECIBO_NFCE && status == GerenteComunica::STATUS_PROCESSADO && autoridadeForaDoAr(c)) {
        status = GerenteComunica::STATUS_OFFLINE;
        Logger.loga(Log::APP, Log::INFO, 2,
                    "ComunicaKovrena::executa - ReciboNFCe retorno 100/%d - será feito descarte e nova emissão em "
                    "contingência",
                    c);
    }
    if (status == GerenteComunica::STATUS_PROCESSADO && k == DocumentoRecibo::RECIBO_INDEFINIDO && tpEmis != 9) {
        if (ComunicaKovrena::VerificaParametroIniciarContingenciaConformeRejeicao(c)) {
            status = GerenteComunica::STATUS_OFFLINE;
            Logger.loga(Log::APP, Log::INFO, 2,
                        "ComunicaKovrena::executa - ReciboNFCe retorno 100/%d - será feito descarte e nova emissão em "
                        "contingência STATUS_OFFLINE",
                        c);
        } else if (ComunicaKovrena::VerificaParametroEmitirContingenciaConformeRejeicao(c)) {
            status = GerenteComunica::STATUS_EMITIR_OFFLINE;
            Logger.loga(Log::APP, Log::INFO, 2,
                        "ComunicaKovrena::executa - ReciboNFCe retorno 100/%d - será feito descarte e nova emissão em "
                        "contingência STATUS_EMITIR_OFFLINE",
                        c);
        }
    }
    if (k == DocumentoRecibo::RECIBO_INDEFINIDO && modelo == "NFCe" && autoridadeForaDoAr(c) &&
        status == GerenteComunica::STATUS_PROCESSADO) {
        status = GerenteComunica::STATUS_OFFLINE;
        Logger.loga(Log::APP, Log::INFO, 2,
                    "ComunicaKovrena::executa - ReciboIndefinido retorno 100/%d - será feito descarte e nova emissão "
                    "em contingência",
                    c);
    }
    return item;
}

// A query for one RPS (the one an unknown outcome keeps).
bool consultaDeRPS(DocumentoGeral* d) {
    DocumentoXML* x = d->docXML();
    const char* modelo = x ? x->xpath("/Consulta/ModeloDocumento") : nullptr;
    const char* numero = x ? x->xpath("/Consulta/NumeroInicial") : nullptr;
    return modelo && strcmp(modelo, "NFSe") == 0 && numero && *numero;
}

void apagaItens(std::vector<ItemRetorno*>& v) {
    for (ItemRetorno* i : v) delete i;
    v.clear();
}

// The first receipt of the answer could not be read.
bool reciboIlegivel(const Chamada& r) {
    return !r.itens.empty() && r.itens[0]->mensagem() && strcmp(r.itens[0]->mensagem(), RECIBO_INVALIDO) == 0;
}

// The RPS (or its query) whose answer says nothing of its outcome, as the
// table read it: one item saying its outcome is unknown.
void rpsDesconhecido(Chamada& r, DocumentoGeral* d, const Desfecho& desf) {
    apagaItens(r.itens);
    apagaItens(r.excedentes);
    r.status = GerenteComunica::STATUS_NAO_PROCESSADO;
    r.comunicou = true;
    d->configuraErro(desf.codigo, desf.texto.c_str());
    ItemRetorno* item = itemErro(d, d->reciboErro());
    item->setFlag(ItemRetorno::SITUACAO_INCERTA);
    r.itens.push_back(item);
    defineCodigo(r, 100, PROCESSADOS);
}

// The RPS (or its query, by its road) read no answer.
void rpsDesconhecido(Chamada& r, DocumentoGeral* d, Estrada estrada) {
    RespostaLida nenhuma;
    nenhuma.lida = false;
    rpsDesconhecido(r, d, desfecho(estrada, nenhuma));
}

// Whom the receipt an RPS's send brought back names: that RPS, another
// (number, series or model), or none it says.
Nomeia nomeadoPeloRecibo(ItemRetorno* item, DocumentoGeral* rps) {
    DocumentoGeral* recibo = item ? item->documento() : nullptr;
    DocumentoXML* x = recibo ? recibo->docXML() : nullptr;
    if (!x) return Nomeia::NINGUEM;
    DocumentoXML* enviado = rps->docXML();
    const char* numero = enviado ? enviado->xpath("//RPS/RPSNumero") : nullptr;
    const std::string n = numero ? numero : "";
    const char* serie = enviado ? enviado->xpath("//RPS/RPSSerie") : nullptr;
    return reciboNomeiaRPS(x, n, serie ? serie : "");
}

// The service refused the company's keys (its code 203, or HTTP 401/403):
// the text the host reads, and the refusal kept for the certificate's
// validity, which it left unasked.
std::string credenciaisRecusadas(DocumentoGeral* d, Empresa* empresa, int codigo, bool http, const char* texto) {
    RecusaCredenciais recusa;
    recusa.codigo = codigo;
    recusa.http = http;
    recusa.texto = texto ? texto : "";
    const char* chave = nullptr;
    char* e = KovrenaExecuteCurl::resolveEndereco(d->tipo() == DOC_CONSULTA, empresa->AMBIENTE, &chave);
    recusa.endereco = e ? e : "";
    free(e);
    registraRecusaCredenciais(empresa->NUMERO_CADASTRO, empresa->AMBIENTE, recusa);
    const std::string r = textoRecusaCredenciais(recusa, empresa->NUMERO_CADASTRO, false);
    Logger.loga(Log::APP, Log::ERRO, 0, "ComunicaKovrena::executa - %s", r.c_str());
    return r;
}

// Nothing was taken: the number an NF-e or NFC-e took is unused (the
// manager voids it), a stored document stays stored.
void itemCredenciais(Chamada& r, DocumentoGeral* d, int codigo, const std::string& texto) {
    // An RPS, a query and a voiding answer by their own roads.
    if (d->tipo() == DOC_NFSE || d->tipo() == DOC_CONSULTA || d->tipo() == DOC_INUTILIZACAO) return;
    d->configuraErro(codigo, texto.c_str());
    ItemRetorno* item = itemErro(d, d->reciboErro());
    item->setFlag(ItemRetorno::CREDENCIAIS_RECUSADAS);
    r.itens.push_back(item);
}

// The answer's code, its receipts and the status they lead to.
void leChamada(Chamada& r, Elemento* item, DocumentoGeral* d, Empresa* empresa) {
    const char* codigo = item->buscaDados("Codigo");
    const char* descricao = item->buscaDados("Descricao");
    int c = codigo ? atoi(codigo) : 0;
    defineCodigo(r, c, descricao);
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaKovrena::executa - retorno: %d - %s", c, descricao ? descricao : "");
    // The company's keys refused: a fault of the settings, which the host
    // reads as such (the certificate's validity, left unasked, too).
    std::string credenciais;
    if (c == CODIGO_CREDENCIAIS_RECUSADAS) {
        credenciais = credenciaisRecusadas(d, empresa, c, false, descricao);
        defineCodigo(r, c, credenciais.c_str());
        descricao = credenciais.c_str();
    } else {
        esqueceRecusaCredenciais(empresa->NUMERO_CADASTRO, empresa->AMBIENTE);
    }
    if (d->tipo() != DOC_INUTILIZACAO) {
        r.status = ComunicaKovrena::statusPorCodigo(c, d->tpEmis());
    } else {
        r.status = GerenteComunica::STATUS_PROCESSADO;
        if (c != 100) {
            d->configuraErro(c, descricao);
            r.itens.push_back(itemErro(d, d->reciboErroInutilizacao()));
            if (!credenciais.empty()) r.itens.back()->setFlag(ItemRetorno::CREDENCIAIS_RECUSADAS);
            defineCodigo(r, 100, PROCESSADOS);
        }
    }
    if (Elemento* documentos = item->busca("Documentos")) {
        if (documentos->filho() && r.codigo == 0) {
            r.status = GerenteComunica::STATUS_PROCESSADO;
            r.codigo = 100;
        }
        bool invalido = false;
        for (Elemento* f = documentos->filho(); f; f = documentos->proximo()) {
            ItemRetorno* it = leRecibo(f, d->docXML(), d->tpEmis(), r.status, invalido);
            if (r.itens.empty()) r.itens.push_back(it);
            else r.excedentes.push_back(it);
        }
        // An answer we cannot read is no success: the document stays as it is.
        if (invalido && r.status == GerenteComunica::STATUS_PROCESSADO) {
            r.status = GerenteComunica::STATUS_NAO_PROCESSADO;
            defineCodigo(r, 999, RECIBO_INVALIDO);
        }
    }
    if (!credenciais.empty() && r.itens.empty()) itemCredenciais(r, d, c, credenciais);
}

// The query of an RPS whose outcome was unknown settles it only by the RPS's
// receipt, or by 217 (never received); any other answer leaves it unknown,
// kept for the next pass. True when it stays unknown.
bool consultaRPSIncerta(Chamada& r, DocumentoGeral* d, const KovrenaExecuteCurl& cliente) {
    const bool http2xx = statusSucessoHTTP(cliente.statusHTTP());
    const bool recibo = !r.itens.empty() && !reciboIlegivel(r);
    RespostaLida lida;
    lida.codigo = r.codigo;
    lida.nomeia = Nomeia::NINGUEM;
    lida.recibo = false;
    const bool nuncaRecebido =
        r.itens.empty() && r.temCodigo && leResposta(Estrada::CONSULTA_RPS, lida) == Leitura::NUNCA_RECEBIDA;
    if (http2xx && (recibo || nuncaRecebido)) return false;
    Logger.loga(Log::APP, Log::ERRO, 0, "ComunicaKovrena::executa - consulta do RPS sem resposta legivel (HTTP %d)",
                cliente.statusHTTP());
    apagaItens(r.excedentes);
    rpsDesconhecido(r, d, Estrada::CONSULTA_RPS);
    return true;
}

// Why an RPS's outcome was not read (no answer after it may have left, an
// answer that says nothing of it, a success under an HTTP error); nullptr
// when it was.
const char* motivoRPSNaoLido(const Chamada& r, int ret, const KovrenaExecuteCurl& cliente) {
    const bool sucesso = r.status == GerenteComunica::STATUS_PROCESSADO ||
                         r.status == GerenteComunica::STATUS_CONTINGENCIA_LOCAL;
    if (ret == -4 && cliente.resultadoIncerto()) return "sem resposta legivel";
    if (ret == 1 && reciboIlegivel(r)) return "recibo ilegivel";
    if (ret == 1 && r.itens.empty() && r.status != GerenteComunica::STATUS_NAO_PROCESSADO) return "resposta sem o RPS";
    if (ret == 1 && sucesso && !statusSucessoHTTP(cliente.statusHTTP()))
        return "sucesso com erro HTTP";
    return nullptr;
}

// An RPS whose outcome was not read is neither failed nor offline: a
// contingency copy would send it again. It is settled by the service's query
// (DocumentoNFSe::pendente). True when it stays unknown.
bool rpsIncerto(Chamada& r, DocumentoGeral* d, int ret, const KovrenaExecuteCurl& cliente) {
    const char* motivo = motivoRPSNaoLido(r, ret, cliente);
    if (!motivo && ret == 1) {
        // Whether the answer is this RPS's outcome is the table's to say: a
        // time-out behind the service, its failure after taking it, a
        // duplicate or another document's receipt leave it to its query.
        RespostaLida lida;
        lida.codigo = r.itens.empty() ? r.codigo : r.itens[0]->status();
        lida.nomeia = r.itens.empty() ? Nomeia::ESTE : nomeadoPeloRecibo(r.itens[0], d);
        const Desfecho desf = desfecho(Estrada::ENVIO_RPS, lida);
        if (desf.leitura != Leitura::CONHECIDA) {
            Logger.loga(Log::APP, Log::ERRO, 0, "ComunicaKovrena::executa - RPS com situacao desconhecida (resposta %d%s)",
                        lida.codigo, lida.nomeia == Nomeia::OUTRO ? " de outro documento" : "");
            rpsDesconhecido(r, d, desf);
            return true;
        }
    }
    if (!motivo && ret == 1 && r.itens.empty()) {
        // Refused as a whole: the refusal is the RPS's own outcome.
        d->configuraErro(r.codigo ? r.codigo : 999, r.temMensagem ? r.mensagem.c_str() : nullptr);
        r.itens.push_back(itemErro(d, d->reciboErro()));
    }
    if (!motivo) return false;
    Logger.loga(Log::APP, Log::ERRO, 0, "ComunicaKovrena::executa - RPS com situacao desconhecida (%s, HTTP %d)", motivo,
                cliente.statusHTTP());
    rpsDesconhecido(r, d, Estrada::ENVIO_RPS);
    return true;
}

// The service may have authorised it and we do not know: not an error that
// invites a new sale. The document is kept, and asked for by its key.
void desconhecido(Chamada& r, DocumentoGeral* d, const char* causa) {
    apagaItens(r.itens);
    apagaItens(r.excedentes);
    r.comunicou = false;
    r.status = GerenteComunica::STATUS_OFFLINE;
    Logger.loga(Log::APP, Log::ERRO, 0, "ComunicaKovrena::executa - %s: situacao desconhecida - %s", causa,
                r.falha.c_str());
    RespostaLida nenhuma;
    nenhuma.lida = false;
    nenhuma.falha = r.falha;
    const Desfecho desf = desfecho(Estrada::ENVIO_BR, nenhuma);
    const std::string texto = std::string(causa) + ": " + desf.texto;
    d->configuraErro(desf.codigo, texto.c_str());
    ItemRetorno* item = itemErro(d, d->reciboErro());
    item->setFlag(ItemRetorno::SITUACAO_INCERTA);
    r.itens.push_back(item);
    defineCodigo(r, desf.codigo, texto.c_str());
}

// A success without the document's own receipt (no documents, an empty or
// unreadable one) tells nothing of it.
bool semRecibo(const Chamada& r) {
    if (r.itens.empty() || reciboIlegivel(r)) return true;
    const DocumentoRecibo* recibo = dynamic_cast<const DocumentoRecibo*>(r.itens[0]->documento());
    return !recibo || (r.itens[0]->status() == 0 && recibo->tipoRecibo() == DocumentoRecibo::RECIBO_INDEFINIDO);
}

// An NF-e's or NFC-e's answer that does not tell its outcome: true when it
// is left unknown; an answer that it may be authorised behind the service
// is flagged.
bool nfeIncerta(Chamada& r, DocumentoGeral* d) {
    if (r.temCodigo && (r.codigo == 100 || reciboIlegivel(r)) && semRecibo(r)) {
        r.falha = "o serviço respondeu " + std::to_string(r.codigo) + " sem um recibo legível do documento";
        desconhecido(r, d, "Resposta sem recibo do serviço");
        return true;
    }
    // A receipt for another key is no answer for this document: it may be
    // anywhere, and is asked for by its own key.
    if (!r.itens.empty()) {
        DocumentoRecibo* recibo = dynamic_cast<DocumentoRecibo*>(r.itens[0]->documento());
        const std::string chave = DocumentoRecibo::chaveDoTexto(d->docXML() ? d->docXML()->dados() : nullptr);
        if (recibo && !chave.empty() && recibo->nomeiaChave(chave) == Nomeia::OUTRO) {
            r.falha = "o serviço respondeu " + std::to_string(r.itens[0]->status()) + " com o recibo de outro documento";
            desconhecido(r, d, "Recibo de outro documento");
            return true;
        }
    }
    // The service took it and says the authority's answer did not come, or
    // that it failed after taking it: the answer's own code, read by the
    // table, tells that it may be authorised.
    if (!r.temCodigo || r.status == GerenteComunica::STATUS_PROCESSADO) return false;
    RespostaLida lida;
    lida.codigo = r.itens.empty() ? r.codigo : r.itens[0]->status();
    lida.recibo = false;
    if (lida.codigo == 0 || desfecho(Estrada::ENVIO_BR, lida).acao != Acao::AGUARDA_CONSULTA) return false;
    if (r.itens.empty() && d->estaPendente()) return false;
    // A stored copy keeps its send mark: the resend asks for it.
    if (r.itens.empty()) {
        d->configuraErro(r.codigo, r.temMensagem ? r.mensagem.c_str() : nullptr);
        r.itens.push_back(itemErro(d, d->reciboErro()));
    }
    r.itens[0]->setFlag(ItemRetorno::INCERTO_NO_SERVICO);
    Logger.loga(Log::APP, Log::ERRO, 0,
                "ComunicaKovrena::executa - servico respondeu %d depois de receber o documento: situacao "
                "desconhecida na autoridade",
                lida.codigo);
    return false;
}

// The service was not reached, or its answer not read.
void semComunicacao(Chamada& r, DocumentoGeral* d, Empresa* empresa, const KovrenaExecuteCurl& cliente) {
    if (!cliente.resultadoIncerto() && statusRecusaCredenciais(cliente.statusHTTP())) {
        // The keys refused by HTTP itself: as the service's 203, no outage.
        const std::string credenciais = credenciaisRecusadas(d, empresa, cliente.statusHTTP(), true, nullptr);
        defineCodigo(r, 999, credenciais.c_str());
        itemCredenciais(r, d, 999, credenciais);
        return;
    }
    const bool nfe = d->tipo() == DOC_NFCE || d->tipo() == DOC_NFE;
    r.comunicou = false;
    r.status = GerenteComunica::STATUS_OFFLINE;
    r.falha = erroComunicacao(cliente.getMotivo());
    if (cliente.resultadoIncerto() && nfe) {
        // What happened is named: a time-out only when the time ran out.
        desconhecido(r, d,
                     cliente.tempoEsgotado()      ? "Timeout da SEFAZ"
                     : cliente.respostaIlegivel() ? "Resposta ilegível do serviço"
                                                  : "Conexão encerrada sem resposta");
    } else if (nfe) {
        // An NF-e's receipt names the number it took, which the manager
        // files for voiding.
        Logger.loga(Log::APP, Log::INFO, 2, "ComunicaKovrena::executa - erro ao comunicar com o Kovrena - erro=%d-%s",
                    d->codigoErro(), d->mensagemErro() ? d->mensagemErro() : "");
        d->configuraErro(999, r.falha.c_str());
        r.itens.push_back(itemErro(d, d->reciboErro()));
        defineCodigo(r, 999, r.falha.c_str());
    } else if (d->tipo() == DOC_DESCARTA) {
        defineCodigo(r, 109, ("Evento gerado em contingência: " + r.falha).c_str());
    }
}

// Sends one built document and reads its answer.
Chamada envia(DocumentoGeral* d, Empresa* empresa, proxy_config* proxy, bool dobrado) {
    Chamada r;
    KovrenaExecuteCurl cliente;
    cliente.configuraChaveAcesso(empresa->CHAVEACESSSO);
    cliente.configuraChaveParceiro(empresa->CHAVEPARCEIRO);
    cliente.configuraAmbiente(empresa->AMBIENTE);
    cliente.insereDocumento(d->dados(), d->parametrosUsuario());
    if (d->tipo() == DOC_CONSULTA) cliente.configuraConsulta(1);
    cliente.configuraProxy(proxy);
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaKovrena::executa - tipo de documento: %d-%s", (int)d->tipo(),
                d->descricaoTipo());
    const int ret = cliente.executa(nullptr, dobrado);

    if (ret == 1) {
        Elemento* item = cliente.retorno()->filho();
        if (!item) return r;
        leChamada(r, item, d, empresa);
    }
    if (d->tipo() == DOC_CONSULTA && ret == 1 && consultaDeRPS(d) && consultaRPSIncerta(r, d, cliente)) return r;
    if (d->tipo() == DOC_NFSE && rpsIncerto(r, d, ret, cliente)) return r;
    const bool nfe = d->tipo() == DOC_NFCE || d->tipo() == DOC_NFE;
    if (nfe && ret == 1 && nfeIncerta(r, d)) return r;
    if (ret == -4) semComunicacao(r, d, empresa, cliente);
    return r;
}

}  // namespace

std::string empresaNoConfiguradaPY(DocumentoGeral* d) {
    // Without the application folder no company can be read: that folder is
    // the cause, not the company's registration.
    const std::string falha = falhaDiretorioAplicacao(true);
    if (!falha.empty())
        return "Rechazo: " + falha + "; sin ella no se leen la configuración ni la empresa: dé al proceso permiso "
               "de escritura en ella.";
    // The RUC and the integration code as given, not the padded company key.
    std::string ruc = d->RUC() && *d->RUC() ? d->RUC() : "";
    if (!ruc.empty() && d->CI() && *d->CI()) ruc += " y el código de integración " + std::string(d->CI());
    if (ruc.empty() && d->CNPJ()) ruc = d->CNPJ();
    if (ruc.empty()) {
        // A DE names its issuer; an event or a batch goes for the configured one.
        const uint32_t t = d->tipo();
        const bool pedido = t == DOC_DE || t == DOC_DE_ENVIOPY || t == DOC_DE_ENVIOPY_CONTINGENCIA;
        if (pedido)
            return "Rechazo: la solicitud no informa el emisor (Emisor/NumRUCEmisor): indique el RUC de la empresa "
                   "configurada con KovrenaFramework_ConfigurarKovrena.";
        ruc = pedido ? "(la solicitud no informa Emisor/NumRUCEmisor)" : "(no hay RUC configurado)";
    }
    // An event names no environment of its own when no company is configured.
    std::string t = "Rechazo: Empresa no configurada para el RUC " + ruc +
                    (d->ambiente() > 0 ? " en el ambiente " + std::to_string(d->ambiente()) : std::string()) +
                    "; regístrela con KovrenaFramework_ConfigurarKovrena.";
    return t;
}

const char* textoDocumentosProcessados(DocumentoGeral* d) {
    return d && tipoParaguaio(d->tipo()) ? "Documentos procesados" : PROCESSADOS;
}

int ComunicaKovrena::VerificaParametroIniciarContingenciaConformeRejeicao(int codigo) {
    return valorChaveRejeicao(geral.configuracao, codigo, true) == 1 ? 1 : 0;
}

int ComunicaKovrena::VerificaParametroEmitirContingenciaConformeRejeicao(int codigo) {
    return valorChaveRejeicao(geral.configuracao, codigo, false) == 1 ? 1 : 0;
}

int ComunicaKovrena::statusPorCodigo(int codigo, int tpEmis) {
    return statusPorLeitura((int)(tpEmis == 9 ? Estrada::LOTE_BR_CONTINGENCIA : Estrada::LOTE_BR), codigo);
}

std::string ComunicaKovrena::recusaEndereco(DocumentoGeral* d) const {
    const char* chave = nullptr;
    char* e = KovrenaExecuteCurl::resolveEndereco(d && d->tipo() == DOC_CONSULTA, d ? d->ambiente() : 2, &chave);
    std::string r = recusaEnderecoSemTLS(e, chave);
    free(e);
    return r;
}

struct ComunicaKovrena::Lote {
    std::vector<ItemRetorno*> resultado, excedentes;
    std::vector<DocumentoGeral*> naoEnviados;
    bool aceito = false;
    bool chamou = false;   // a call set the batch code: refusals no longer do
    int statusAceito = STATUS_PROCESSADO;
    DocumentoGeral* falhou = nullptr;   // the call that went offline
    bool offlineComunicou = true;       // and what it left
    std::string offlineFalha;
    bool consulta = false;

    void adiciona(DocumentoGeral* d, ItemRetorno* item) {
        item->setDocumentoOrigem(d);
        if (item->documento()) item->documento()->copiaParametros(d);
        resultado.push_back(item);
    }
    const char* erroOffline() const { return offlineFalha.empty() ? ERRO_COMUNICACAO : offlineFalha.c_str(); }
};

int ComunicaKovrena::executa(bool dobrado) {
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaKovrena::executa - inicio");
    codigoLote = 0;
    statusLote = STATUS_NAO_PROCESSADO;
    configuraRetorno(0, nullptr);
    limpaListaRetorno();
    falhaServico.clear();

    proxy_config proxy;
    char* grupo = geral.configuracao ? geral.configuracao->BuscaConfiguracaoGrupo("PROXY", false) : nullptr;
    if (grupo) {
        proxy.configura(grupo);
        free(grupo);
    }

    Lote l;
    while (DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get()) {
        if (d->tipo() == DOC_CONSULTA) l.consulta = true;
        if (l.falhou) {
            l.naoEnviados.push_back(d);
            continue;
        }
        if (prepara(l, d)) enviaDocumento(l, d, &proxy, dobrado);
    }
    encerra(l);
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaKovrena::executa - fim (rec_codigo=%d)", codigoLote);
    return codigoLote;
}

// Builds the document under its company's keys; false when it is refused
// (its item added).
bool ComunicaKovrena::prepara(Lote& l, DocumentoGeral* d) {
    // A document already in error is refused unbuilt: building it could take
    // a number that is never sent.
    if (d->codigoErro() == 0) {
        const std::string r = recusaEndereco(d);
        if (!r.empty()) {
            Logger.loga(Log::APP, Log::ERRO, 0, "ComunicaKovrena::executa - nada enviado: %s", r.c_str());
            // A query made for another (the certificate's) says why.
            defineFalhaComunicacao(r);
            d->configuraErro(999, r.c_str());
        }
    }
    if (d->codigoErro() == 0) {
        geral.buscaConfigEmpresa(d->CNPJ(), d->ambiente());
        if (!geral.empresa || !geral.empresa->NUMERO_CADASTRO[0]) d->configuraErro(999, empresaNaoConfigurada(d).c_str());
    }
    if (d->codigoErro() == 0) d->emite();
    // The hook may name the cause itself.
    if (d->codigoErro() == 0 && !liberaSaida(d) && d->codigoErro() == 0)
        d->configuraErro(999, textoFalhaPendente(d->tipo()));
    if (d->codigoErro() == 0) {
        // Each document under its own company's keys (emite may look others up).
        geral.buscaConfigEmpresa(d->CNPJ(), d->ambiente());
        if (geral.empresa) return true;
        d->configuraErro(999, empresaNaoConfigurada(d).c_str());
    }
    l.adiciona(d, recusa(d));
    if (!l.chamou) configuraRetorno(100, textoDocumentosProcessados(d));
    return false;
}

// Sends one document and takes its outcome into the batch's.
void ComunicaKovrena::enviaDocumento(Lote& l, DocumentoGeral* d, proxy_config* proxy, bool dobrado) {
    Chamada c = envia(d, geral.empresa, proxy, dobrado);
    l.chamou = l.chamou || c.temCodigo;
    const bool sai = c.status == STATUS_OFFLINE || c.status == STATUS_EMITIR_OFFLINE;
    const bool incerto =
        !c.itens.empty() && c.itens[0]->flag(ItemRetorno::SITUACAO_INCERTA | ItemRetorno::INCERTO_NO_SERVICO);
    if (sai && l.aceito && !incerto) {
        // The batch stays accepted: this document reads as not sent.
        apagaItens(c.itens);
        d->configuraErro(999, erroComunicacao(c));
        c.itens.push_back(itemErro(d, d->reciboErro()));
    }
    for (ItemRetorno* i : c.itens) l.adiciona(d, i);
    for (ItemRetorno* i : c.excedentes) l.excedentes.push_back(i);
    if (sai) {
        l.falhou = d;
        if (!c.comunicou) falhaServico = c.falha;
        l.offlineComunicou = c.comunicou;
        l.offlineFalha = c.falha;
        if (!l.aceito) {
            statusLote = c.status;
            if (c.temCodigo) configuraRetorno(c.codigo, c.temMensagem ? c.mensagem.c_str() : nullptr);
        }
        return;
    }
    if (c.status == STATUS_PROCESSADO || c.status == STATUS_CONTINGENCIA_LOCAL) {
        if (c.status == STATUS_CONTINGENCIA_LOCAL) l.statusAceito = STATUS_CONTINGENCIA_LOCAL;
        l.aceito = true;
        statusLote = l.statusAceito;
        if (c.temCodigo) configuraRetorno(c.codigo, c.temMensagem ? c.mensagem.c_str() : nullptr);
    } else if (!l.aceito && c.temCodigo) {
        configuraRetorno(c.codigo, c.temMensagem ? c.mensagem.c_str() : nullptr);
    }
}

// The items in the return list, and the window as the batch left it.
void ComunicaKovrena::encerra(Lote& l) {
    // Documents after the failed call: as the failed one before any
    // acceptance, 999 after one.
    for (DocumentoGeral* d : l.naoEnviados) {
        if (l.aceito || (!l.offlineComunicou && d->tipo() == DOC_NFCE)) {
            d->configuraErro(999, l.erroOffline());
            l.adiciona(d, itemErro(d, d->reciboErro()));
        }
    }
    for (ItemRetorno* i : l.excedentes) {
        if (i->documento()) i->documento()->copiaParametros(nullptr);
        l.resultado.push_back(i);
    }
    for (ItemRetorno* i : l.resultado) listaRetorno->put(i);

    // A query says nothing about the service's state for emissions: the
    // window is left as it is.
    ControleContingencia* janela = l.consulta ? nullptr : controleContingencia;
    if (!janela) return;
    if (l.falhou && (l.aceito || statusLote == STATUS_OFFLINE)) janela->inicioContingencia();
    else if ((statusLote == STATUS_PROCESSADO || statusLote == STATUS_EMITIR_OFFLINE) && codigoLote == 100)
        janela->resetaContingencia();
}
