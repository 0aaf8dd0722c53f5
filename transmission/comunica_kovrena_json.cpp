#include "transmission/comunica_kovrena_json.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/proxy_config.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "foundation/documento_json.h"
#include "foundation/elemento.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "transmission/endereco_api.h"
#include "transmission/envia_http_new.h"
#include "transmission/kovrena_execute_json.h"
#include "transmission/recusa_credenciais.h"

namespace {

const char* const PROCESADOS = "Documentos procesados";
// The host must not sell again what the service may already have.
const char* const DESCONHECIDA_PY =
    "Situación desconocida: el documento fue enviado y no se leyó la respuesta del servicio (%s). No lo emita de "
    "nuevo: queda pendiente y se consultará por su CDC antes de cualquier reenvío.";

// Leading decimal digits of a code; false when it starts with none or does
// not fit an int ("ERRO" must not read as 0, which a list turns into 100).
bool leCodigo(const char* texto, int& codigo) {
    if (!texto || *texto < '0' || *texto > '9') return false;
    long long v = 0;
    for (const char* p = texto; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return false;
    }
    codigo = (int)v;
    return true;
}

int codigoOuZero(const char* texto) {
    int c = 0;
    return leCodigo(texto, c) ? c : 0;
}

// The result of one entry of the answer's list.
ItemRetorno* itemEntrada(Elemento* entrada, bool leCodigoDocumento) {
    const char* texto = entrada->dados();
    if (!texto || !*texto) return new ItemRetorno(nullptr, 0, nullptr);
    DocumentoRecibo* recibo = new DocumentoRecibo();
    recibo->carregaDados(const_cast<char*>(texto));
    int codigo = 0;
    std::string descricao;
    bool temDescricao = false;
    if (leCodigoDocumento && recibo->docJSON()) {
        codigo = codigoOuZero(recibo->docJSON()->jpath("/RetornosKovrena/0/CodRetorno"));
        if (const char* d = recibo->docJSON()->jpath("/RetornosKovrena/0/DescRetorno")) {
            descricao = d;
            temDescricao = true;
        }
    }
    return new ItemRetorno(recibo, codigo, temDescricao ? descricao.c_str() : nullptr);
}

}  // namespace

std::vector<std::string> recibosDoLoteDE(DocumentoGeral* d, int codigo, const char* texto) {
    std::vector<std::string> r;
    const char* dados = d->tipo() == DOC_DE_LOTE ? d->dados() : nullptr;
    if (!dados || !DocumentoJSON::aninhamentoAceitavel(dados)) return r;
    const nlohmann::json lista = nlohmann::json::parse(dados, nullptr, false);
    if (!lista.is_array()) return r;
    auto valor = [](const nlohmann::json& id, const char* membro) {
        auto m = id.find(membro);
        if (m == id.end() || m->is_null()) return std::string();
        return m->is_string() ? m->get<std::string>() : m->dump();
    };
    for (const nlohmann::json& e : lista) {
        const nlohmann::json* id = e.is_object() ? &e : nullptr;
        if (id && id->contains("EnvioPY")) id = &(*id)["EnvioPY"];
        id = id && id->is_object() && id->contains("IdDocumento") ? &(*id)["IdDocumento"] : nullptr;
        if (!id || !id->is_object()) continue;
        nlohmann::ordered_json recibo = {
            {"CodTipoDocumento", valor(*id, "CodTipoDocumento")},
            {"NumDocumento", valor(*id, "NumDocumento")},
            {"DescSerie", valor(*id, "DescSerie")},
            {"NumCDC", valor(*id, "DescCDC")},
            {"RetornosKovrena", {{{"CodRetorno", std::to_string(codigo)}, {"DescRetorno", texto ? texto : ""}}}}};
        r.push_back(recibo.dump());
    }
    return r;
}

Nomeia reciboNomeiaCDC(const char* recibo, const std::string& cdc) {
    if (cdc.empty() || !recibo || !DocumentoJSON::aninhamentoAceitavel(recibo)) return Nomeia::ESTE;
    const nlohmann::json j = nlohmann::json::parse(recibo, nullptr, false);
    auto n = j.is_object() ? j.find("NumCDC") : j.end();
    if (!j.is_object() || n == j.end() || !n->is_string() || n->get<std::string>().empty()) return Nomeia::ESTE;
    return n->get<std::string>() == cdc ? Nomeia::ESTE : Nomeia::OUTRO;
}

namespace {

// The CDCs a document carries, in order: one for a DE, one per DE of a
// batch; none when it holds no DE.
std::vector<std::string> cdcsDoEnvio(DocumentoGeral* d) {
    std::vector<std::string> r;
    const char* dados = d ? d->dados() : nullptr;
    if (!dados || !DocumentoJSON::aninhamentoAceitavel(dados)) return r;
    nlohmann::json j = nlohmann::json::parse(dados, nullptr, false);
    if (!j.is_array()) j = nlohmann::json::array({j});
    for (const nlohmann::json& e : j) {
        const nlohmann::json* g = e.is_object() && e.contains("EnvioPY") ? &e["EnvioPY"] : &e;
        const nlohmann::json* id = g->is_object() && g->contains("IdDocumento") ? &(*g)["IdDocumento"] : nullptr;
        auto c = id && id->is_object() ? id->find("DescCDC") : nlohmann::json::const_iterator();
        r.push_back(id && id->is_object() && c != id->end() && c->is_string() ? c->get<std::string>() : "");
    }
    return r;
}

// What the answer table makes of an entry for the DE of that CDC: false when
// it settles nothing (the DE stays unknown); *desf receives the reading.
bool entradaResolve(ItemRetorno* item, const std::string& cdc, Desfecho* desf) {
    RespostaLida lida;
    lida.codigo = item->status();
    lida.recibo = item->documento() != nullptr;
    char* texto = item->dadosDocumento();
    lida.nomeia = reciboNomeiaCDC(texto, cdc);
    free(texto);
    *desf = desfecho(Estrada::ENVIO_PY, lida);
    return desf->leitura != Leitura::INDEFINIDA && desf->leitura != Leitura::DUPLICADA;
}

// The text a DE left unknown by its entry is answered with.
std::string textoIncerto(const Desfecho& desf, int codigo) {
    if (desf.fixaRetorno()) return desf.texto;
    char texto[512];
    snprintf(texto, sizeof texto,
             "Situación desconocida: el servicio respondió %d sin resolver el documento. No lo emita de nuevo: queda "
             "pendiente y se consultará por su CDC.",
             codigo);
    return texto;
}

// The results of a document that did not go through (its error, code and
// message): a batch of DEs answers for each of them, the first item its
// own; flag marks each.
void itensDoDocumento(DocumentoGeral* d, int codigo, const char* texto, unsigned int flag,
                      std::deque<ItemRetorno*>& destino) {
    std::vector<DocumentoGeral*> recibos;
    for (std::string& t : recibosDoLoteDE(d, codigo, texto)) {
        DocumentoRecibo* recibo = new DocumentoRecibo();
        recibo->carregaDados(&t[0]);
        recibos.push_back(recibo);
    }
    if (recibos.empty()) recibos.push_back(d->reciboErro());
    for (DocumentoGeral* recibo : recibos) {
        ItemRetorno* r = new ItemRetorno(recibo, codigo, texto);
        if (flag) r->setFlag(flag);
        destino.push_back(r);
    }
}

void apaga(std::deque<ItemRetorno*>& lista) {
    for (ItemRetorno* i : lista) delete i;
    lista.clear();
}

// The item of a DE left unknown in place of its entry: its entries (a
// batch's all) give way to the unknown's items, and a batch's other DEs
// follow as the answer's entries would.
ItemRetorno* itemDoIncerto(DocumentoGeral* d, const std::string& texto, ItemRetorno* entrada,
                           std::deque<ItemRetorno*>& respostas) {
    const size_t quantas = d->tipo() == DOC_DE_LOTE ? cdcsDoEnvio(d).size() : 1;
    delete entrada;
    for (size_t i = 1; i < quantas && !respostas.empty(); i++) {
        delete respostas.front();
        respostas.pop_front();
    }
    std::deque<ItemRetorno*> proprios;
    itensDoDocumento(d, ItemRetorno::CODIGO_SITUACAO_INCERTA, texto.c_str(), ItemRetorno::SITUACAO_INCERTA, proprios);
    ItemRetorno* r = proprios.front();
    proprios.pop_front();
    for (auto it = proprios.rbegin(); it != proprios.rend(); ++it) respostas.push_front(*it);
    return r;
}

// Which data query a document asks for; 0 (not JSON, or no member): the
// document query endpoint.
int tipoInternoDe(DocumentoGeral* d) {
    if (!d || d->tipo() != DOC_INTERNO_PY || !d->dados()) return 0;
    DocumentoJSON leitor;
    return leitor.carregaDocumento(d->dados()) ? codigoOuZero(leitor.jpath("/TipoDocumentoInterno")) : 0;
}

}  // namespace

std::string ComunicaKovrenaJSON::recusaDoEndereco() const {
    const char* chave = nullptr;
    char* url = endereco(geral.empresa ? geral.empresa->AMBIENTE : 2, &chave);
    std::string r = recusaEnderecoSemTLS(url, chave, true);
    free(url);
    return r;
}

std::string ComunicaKovrenaJSON::recusaEndereco(DocumentoGeral*) const {
    // A data query numbers nothing: its own send refuses it.
    return consultaDados() ? std::string() : recusaDoEndereco();
}

struct ComunicaKovrenaJSON::Rodada {
    std::unique_ptr<KovrenaExecuteJSON> cliente;
    std::deque<ItemRetorno*> erros, respostas;
    DocumentoGeral* ultimo = nullptr;
    std::vector<DocumentoGeral*> saidos;   // documents put in the request, in order
    int ret = 0, statusHTTP = 0;
    bool semEmpresa = false, enviou = false;
    std::string causaResposta;
    std::set<DocumentoGeral*> incertos;
    std::map<DocumentoGeral*, std::string> textoDoIncerto;
};

int ComunicaKovrenaJSON::executa(bool dobrado) {
    const char* nome = nomeClasse();
    Logger.loga(Log::APP, Log::INFO, 2, "%s::executa - ini", nome);
    codigoLote = 0;
    statusLote = STATUS_NAO_PROCESSADO;
    configuraRetorno(0, nullptr);
    limpaListaRetorno();
    falhaServico.clear();
    falhaResposta.clear();
    tipoInterno = 0;

    Rodada r;
    r.cliente.reset(criaCliente());
    coleta(r);
    envia(r, dobrado);
    leResposta(r);
    separaIncertos(r);
    pareia(r);

    if (controleContingencia && !consultaDados() && !r.semEmpresa) {
        if (statusLote == STATUS_PROCESSADO && codigoLote == 100) controleContingencia->resetaContingencia();
        else if (statusLote == STATUS_OFFLINE) controleContingencia->inicioContingencia();
    }
    Logger.loga(Log::APP, Log::INFO, 2, "%s::executa - fim (rec_codigo=%d)", nome, codigoLote);
    return codigoLote;
}

// Builds the documents: those in error get their error items, the others go
// in the request.
void ComunicaKovrenaJSON::coleta(Rodada& r) {
    const char* nome = nomeClasse();
    int total = consultaDados() ? (listaDocumentos->length() > 0 ? 1 : 0) : listaDocumentos->length();
    if (consultaDados() && total > 0) tipoInterno = tipoInternoDe((DocumentoGeral*)listaDocumentos->peek(0));
    // A service address in clear is a fault of the settings: nothing is
    // built (no number taken), nothing leaves, and the window stays as it is.
    const std::string recusa = recusaDoEndereco();
    if (!recusa.empty()) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::executa - nada enviado: %s", nome, recusa.c_str());
        defineFalhaComunicacao(recusa);
        for (int i = 0; i < total; i++) {
            DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->peek(i);
            if (!d) continue;
            if (d->codigoErro() == 0) d->configuraErro(999, recusa.c_str());
            itensDoDocumento(d, d->codigoErro(), d->mensagemErro(), 0, r.erros);
        }
        configuraRetorno(999, recusa.c_str());
        total = 0;
    }
    for (int i = 0; i < total; i++) {
        DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->peek(i);
        if (!d) continue;
        r.ultimo = d;
        d->emite();
        // A single emission leaves only once the manager has kept it (the
        // hook may name the cause itself).
        if (desfechoIncerto() && d->codigoErro() == 0 && !liberaSaida(d) && d->codigoErro() == 0)
            d->configuraErro(999, textoFalhaPendente(d->tipo()));
        if (d->codigoErro() != 0) {
            Logger.loga(Log::APP, Log::INFO, 2, "%s::executa - detectado erro no documento - erro=%d-%s", nome,
                        d->codigoErro(), d->mensagemErro() ? d->mensagemErro() : "");
            itensDoDocumento(d, d->codigoErro(), d->mensagemErro(), 0, r.erros);
            configuraRetorno(100, PROCESADOS);
            continue;
        }
        if (!consultaDados() && (!geral.empresa || !geral.empresa->NUMERO_CADASTRO[0]))
            geral.buscaConfigEmpresa(d->CNPJ(), d->ambiente());
        // The parsed document goes along, so its body is not parsed again.
        DocumentoJSON* fonte = d->docJSON() && d->dados() == d->docJSON()->dados() ? d->docJSON() : nullptr;
        r.cliente->insereDocumento(d->dados(), d->parametrosUsuario(), fonte);
        r.saidos.push_back(d);
    }
}

// Sends the request. The endpoint follows the current company's environment:
// without one nothing goes out and the batch stays unanswered.
void ComunicaKovrenaJSON::envia(Rodada& r, bool dobrado) {
    const char* nome = nomeClasse();
    if (r.saidos.empty()) return;
    if (!geral.empresa) {
        r.semEmpresa = true;
        Logger.loga(Log::APP, Log::ERRO, 2, "%s::executa - nenhuma empresa selecionada: nada enviado", nome);
        return;
    }
    EnviaHTTPNew http;
    http.setSomenteHTTPS(true);
    char* url = endereco(geral.empresa->AMBIENTE);
    http.setUrl(url, "");
    free(url);
    char* grupo = geral.configuracao ? geral.configuracao->BuscaConfiguracaoGrupo("PROXY", false) : nullptr;
    if (grupo) {
        // The group holds every key: none is read on its own.
        proxy_config proxy(grupo);
        memset(grupo, 0, strlen(grupo));
        free(grupo);
        if (proxy.habilitado) http.setProxy(proxy.host, proxy.porta, proxy.usuario, proxy.senha, proxy.dominio);
    }
    if (tentativas() > 0) http.setNumeroTentativas(tentativas());
    Logger.loga(Log::APP, Log::INFO, 2, "%s::executa - tipo de documento: %d-%s", nome, (int)r.ultimo->tipo(),
                r.ultimo->descricaoTipo());
    const std::string cadastro = geral.empresa->NUMERO_CADASTRO;
    r.ret = r.cliente->executa(nullptr, &http, dobrado);
    r.enviou = true;
    r.statusHTTP = http.getStatusHTTP();
    if (r.ret != -4) {
        // Should it be no answer of the service, where and what it was.
        const std::string estado = http.getDescricaoStatusHTTP();
        const char* corpo = http.respostaRecebida();
        r.causaResposta = std::string("Error de comunicación: ") + (http.getUrl() ? http.getUrl() : "") + " (" +
                          (estado.empty() ? std::string("HTTP") : estado) + ": " +
                          (corpo && *corpo ? "respuesta que no es un mensaje del servicio Kovrena" : "respuesta vacía") +
                          ")";
    }
    if (r.cliente->credenciaisRecusadas().codigo > 0) {
        // A fault of the settings: nothing was taken, no contingency and no
        // window; a number taken for this send is filed for voiding, a
        // stored document stays stored.
        const std::string recusa =
            textoRecusaCredenciais(r.cliente->credenciaisRecusadas(), cadastro.c_str(), true);
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::executa - %s", nome, recusa.c_str());
        configuraRetorno(999, recusa.c_str());
        for (DocumentoGeral* d : r.saidos) {
            d->configuraErro(999, recusa.c_str());
            itensDoDocumento(d, 999, recusa.c_str(), ItemRetorno::CREDENCIAIS_RECUSADAS, r.erros);
        }
        r.enviou = false;
        r.ret = 0;
    }
    if (r.ret == -4) {
        statusLote = STATUS_OFFLINE;
        // Where and why, for a reply that must tell an outage from a typo.
        falhaServico = std::string("Error de comunicación: ") + (http.getUrl() ? http.getUrl() : "") + " (" +
                       http.getFalhaCurl(true) + ")";
    }
}

// Reads the answer: no answer read, or the batch's code and its entries.
void ComunicaKovrenaJSON::leResposta(Rodada& r) {
    const char* nome = nomeClasse();
    Elemento* item = r.ret == 1 ? r.cliente->retorno()->filho() : nullptr;
    // The body went out and no answer of the service was read (a time-out,
    // a connection lost after the send, a reply that is not the service's):
    // the documents may be authorised. A refusal of the request itself (a
    // 4xx) or a send that never left is not that.
    const bool semLeitura = r.enviou && !item && (r.ret == -4 ? r.cliente->resultadoIncerto()
                                                              : !statusRecusaPedidoHTTP(r.statusHTTP));
    if (semLeitura && desfechoIncerto()) {
        if (r.ret != -4) falhaResposta = r.causaResposta;
        const std::string motivo = r.ret == -4 ? falhaServico : r.causaResposta;
        char texto[1024];
        snprintf(texto, sizeof texto, DESCONHECIDA_PY, motivo.c_str());
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::executa - enviado sem resposta legivel: situacao desconhecida (%s)",
                    nome, motivo.c_str());
        // Answered as the service's outage is (the window follows), but each
        // document is kept as unknown: never replaced, never sent blind.
        statusLote = STATUS_OFFLINE;
        configuraRetorno(ItemRetorno::CODIGO_SITUACAO_INCERTA, texto);
        for (DocumentoGeral* d : r.saidos) {
            d->configuraErro(ItemRetorno::CODIGO_SITUACAO_INCERTA, texto);
            itensDoDocumento(d, ItemRetorno::CODIGO_SITUACAO_INCERTA, texto, ItemRetorno::SITUACAO_INCERTA,
                             r.respostas);
            r.incertos.insert(d);
        }
    } else if (r.enviou && !item && semResultadoFora() && statusLote != STATUS_OFFLINE) {
        // An empty body, or one that is no answer of the service, tells
        // nothing of the documents: as with no answer at all, they go to
        // contingency rather than end without a result.
        Logger.loga(Log::APP, Log::ERRO, 2, "%s::executa - resposta sem resultado legivel (ret=%d): servico fora do ar: %s",
                    nome, r.ret, r.causaResposta.c_str());
        statusLote = STATUS_OFFLINE;
        falhaResposta = r.causaResposta;
    }
    if (item) leItem(r, item);
}

// The batch's code and message, and an item per entry of its list (the data
// query: its whole message in one).
void ComunicaKovrenaJSON::leItem(Rodada& r, Elemento* item) {
    const char* nome = nomeClasse();
    bool codigoValido = true;
    if (const char* c = item->buscaDados("Codigo")) {
        int v = 0;
        codigoValido = leCodigo(c, v);
        if (codigoValido) codigoLote = v;
        else Logger.loga(Log::APP, Log::ERRO, 2, "%s::executa - codigo de retorno invalido: %s", nome, c);
    }
    if (const char* m = item->buscaDados("Descricao")) configuraRetorno(codigoLote, m);
    Logger.loga(Log::APP, Log::INFO, 2, "%s::executa - retorno: %d - %s", nome, codigoLote,
                mensagemLote ? mensagemLote : "");
    statusLote = codigoValido && codigoLote == 100 ? STATUS_PROCESSADO : STATUS_NAO_PROCESSADO;
    if (consultaDados()) {
        Elemento* m = item->busca("Mensagem");
        if (!m) return;
        DocumentoRecibo* recibo = nullptr;
        if (m->dados()) {
            recibo = new DocumentoRecibo();
            recibo->carregaDados(m->dados());
        }
        r.respostas.push_back(new ItemRetorno(recibo, 0, nullptr));
    } else if (Elemento* documentos = item->busca("Documentos")) {
        if (codigoValido && documentos->filho() && codigoLote == 0) {
            statusLote = STATUS_PROCESSADO;
            codigoLote = 100;
        }
        for (Elemento* f = documentos->filho(); f; f = documentos->proximo())
            r.respostas.push_back(itemEntrada(f, true));
    }
}

// Each entry is read by the answer table for the DE it answers: one that
// settles nothing leaves that DE unknown, kept for a query by its CDC (a
// batch as a whole: its DEs are asked for one by one).
void ComunicaKovrenaJSON::separaIncertos(Rodada& r) {
    if (!desfechoIncerto() || r.respostas.empty() || !r.incertos.empty()) return;
    size_t proxima = 0;
    for (DocumentoGeral* d : r.saidos) {
        const std::vector<std::string> cdcs = cdcsDoEnvio(d);
        const size_t quantas = d->tipo() == DOC_DE_LOTE ? cdcs.size() : 1;
        bool resolve = quantas > 0 && proxima + quantas <= r.respostas.size();
        int codigo = ItemRetorno::CODIGO_SITUACAO_INCERTA;
        Desfecho desf;
        desf.leitura = Leitura::INDEFINIDA;
        for (size_t i = 0; resolve && i < quantas; i++) {
            ItemRetorno* e = r.respostas[proxima + i];
            resolve = entradaResolve(e, i < cdcs.size() ? cdcs[i] : std::string(), &desf);
            codigo = e->status();
        }
        proxima += quantas;
        if (resolve) continue;
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::executa - resposta nao resolve o documento (%d): situacao desconhecida",
                    nomeClasse(), codigo);
        r.textoDoIncerto[d] = textoIncerto(desf, codigo);
        d->configuraErro(ItemRetorno::CODIGO_SITUACAO_INCERTA, r.textoDoIncerto[d].c_str());
        r.incertos.insert(d);
    }
}

// Pairs the documents with the items by position.
void ComunicaKovrenaJSON::pareia(Rodada& r) {
    while (listaDocumentos->length() > 0 || !r.erros.empty() || !r.respostas.empty()) {
        DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get();
        ItemRetorno* item = nullptr;
        if ((d && d->codigoErro() != 0 && !r.incertos.count(d) && !r.erros.empty()) || (!d && !r.erros.empty())) {
            item = r.erros.front();
            r.erros.pop_front();
        }
        // A data query answers its first document only.
        const bool semResposta = consultaDados() && d && d != r.ultimo;
        if (!item && !r.respostas.empty() && !semResposta) {
            item = r.respostas.front();
            r.respostas.pop_front();
        }
        if (!item) continue;
        auto t = d ? r.textoDoIncerto.find(d) : r.textoDoIncerto.end();
        if (t != r.textoDoIncerto.end()) item = itemDoIncerto(d, t->second, item, r.respostas);
        item->setDocumentoOrigem(d);
        if (item->documento()) item->documento()->copiaParametros(d);
        if (item->documento() && item->documento()->tipo() == DOC_RECIBO)
            static_cast<DocumentoRecibo*>(item->documento())->completaDocumentoDE(d);
        listaRetorno->put(item);
    }
    apaga(r.erros);
    apaga(r.respostas);
}

#define KOVRENA_COMUNICA_JSON_DEF(Classe, Cliente, funcaoEndereco, nTentativas, dados, fora, incerto) \
    KovrenaExecuteJSON* Classe::criaCliente() const { return new Cliente(); } \
    bool Classe::desfechoIncerto() const { return incerto; } \
    char* Classe::endereco(int ambiente, const char** chave) const { \
        return EnderecoAPI::funcaoEndereco(ambiente, geral.configuracao, chave); \
    } \
    int Classe::tentativas() const { return nTentativas; } \
    bool Classe::consultaDados() const { return dados; } \
    bool Classe::semResultadoFora() const { return fora; }

KOVRENA_COMUNICA_JSON_DEF(ComunicaKovrenaEmissao, KovrenaExecuteEmissao, getEnderecoEmissao, 0, false, true, true)
KOVRENA_COMUNICA_JSON_DEF(ComunicaKovrenaEmissaoLote, KovrenaExecuteEmissaoLote, getEnderecoEmissao, 0, false, true,
                          true)
KOVRENA_COMUNICA_JSON_DEF(ComunicaKovrenaEmissaoEnvioPY, KovrenaExecuteEmissaoEnvioPY, getEnderecoEmissaoEnvioPY, 0,
                          false, true, true)
KOVRENA_COMUNICA_JSON_DEF(ComunicaKovrenaEvento, KovrenaExecuteEvento, getEnderecoEvento, 0, false, true, false)
KOVRENA_COMUNICA_JSON_DEF(ComunicaKovrenaEventoLote, KovrenaExecuteEventoLote, getEnderecoEvento, 0, false, true,
                          false)
KOVRENA_COMUNICA_JSON_DEF(ComunicaKovrenaConsulta, KovrenaExecuteConsulta, getEnderecoConsulta, 3, false, false,
                          false)

#undef KOVRENA_COMUNICA_JSON_DEF

KovrenaExecuteJSON* ComunicaKovrenaConsultaKovrena::criaCliente() const { return new KovrenaExecuteConsultaKovrena(); }

char* ComunicaKovrenaConsultaKovrena::endereco(int ambiente, const char** chave) const {
    Configura* c = geral.configuracao;
    switch (tipoInterno) {
        case 1: return EnderecoAPI::getEnderecoConsultaCadastro(ambiente, c, chave);
        case 2: return EnderecoAPI::getEnderecoConsultaDescricoes(ambiente, c, chave);
        case 3: return EnderecoAPI::getEnderecoConsultaMoedas(ambiente, c, chave);
        case 4: return EnderecoAPI::getEnderecoConsultaPaises(ambiente, c, chave);
        case 5: return EnderecoAPI::getEnderecoConsultaDepartamentos(ambiente, c, chave);
        case 6: return EnderecoAPI::getEnderecoConsultaDistritos(ambiente, c, chave);
        case 7: return EnderecoAPI::getEnderecoConsultaCiudades(ambiente, c, chave);
        default: return EnderecoAPI::getEnderecoConsulta(ambiente, c, chave);
    }
}

int ComunicaKovrenaConsultaKovrena::tentativas() const { return 3; }

bool ComunicaKovrenaConsultaKovrena::consultaDados() const { return true; }

bool ComunicaKovrenaConsultaKovrena::semResultadoFora() const { return false; }

bool ComunicaKovrenaConsultaKovrena::desfechoIncerto() const { return false; }
